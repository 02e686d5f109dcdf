// A night happens whole or not at all. The rules the night and its
// recovery keep, each with the test that breaks it:
//
//  1. Any subset of what is not yet synced may survive, torn at 512 bytes:
//     a mark is written only after what it vouches for is durable and is
//     synced itself after; a mark updated in place has two slots with a
//     sequence number and a check, an array a check per entry, and a field
//     failing its check counts as never written
//     (NightStateTest.ATornMarkReadsAsItsLastValueAndATornEntryAsNeverWritten,
//     DurabilityOrderTest.TheNightsFlushesComeBeforeWhatReliesOnThem,
//     PowerCutTest.ACutAtAnyCallOfTheUndo).
//  2. A night that committed (every balance, message and the robber's
//     credits synced, then its commit record) is finished forward, never
//     undone (CrashSweepTest.AKillAtAnyWriteLeavesTheNextRunAWholeNightOrNone).
//  3. The undo acts only on what its evidence proves: on the night's boot
//     the mapped count, after a reboot the durable mark; a record holding
//     neither its old value nor one the undo can put right is left as the
//     game has it and named (UndoJudgementTest.EachCaseOfTheRule,
//     NightPropertyTest.AStoppedNightEndsUndoneOrWholeWithThePlayKept).
//  3b. The night's boot is trusted only on the night's mount, read in its
//     mount namespace: the journal keeps TWUSER.DAT's unique mount id and
//     the namespace; on another mount (the file system remounted, or
//     reached through another bind mount), in another namespace (a
//     service's sandbox), or where the kernel gives no unique mount id
//     (before Linux 6.8), only the durable marks count, with a line
//     (WholeNightTest.AnotherMountOrMountNamespaceTrustsOnlyTheDurableMarks,
//     CrashSweepTest.AKillAtAnyWriteIsPutRightFromAnotherMountNamespaceNamingNothing,
//     PowerCutTest rows NoUniqueMountId).
//  3f. A night that fails for want of room (ENOSPC, EDQUOT, EFBIG) is
//     undone by its own run through its count in memory, or finished past
//     its commit point, the exit status the failure's; after any other
//     failure the journal stays for the next run
//     (CrashSweepTest.AFailureAtAnyWriteIsPutRightByTheRunOnlyForWantOfRoom,
//     CrashSweepTest.AFullDiskDuringTheRunsOwnUndoLeavesItToTheNextRun).
//  3c. Positions, not look-alikes: the night keeps where each victim's two
//     messages landed (the offset after their one write) and a hash of
//     them; the undo takes a proven position (mapped on the night's boot
//     and mount, else under a durable mark) for what it holds, the night's
//     to the byte or the game's, which is then neither cut nor readdressed;
//     contents are compared only for a victim without one, its two messages
//     only as one write, and a finished night's news only as its one write
//     (NightStateTest.TheThirdVersionKeepsNoPositions,
//     NightPropertyTest.AStoppedNightEndsUndoneOrWholeWithThePlayKept).
//  3d. On the night's boot and mount the mapped progress is trusted only
//     while the files agree with it (no mixture of old and night balances
//     past the durable mark, no night value above 0 past the count, no
//     unpaid robber holding the night's credits, each position holding the
//     night's messages and no torn message of the next victim where its
//     unbegun write would have put them); a retried undo step trusts its
//     own count only while the step's records agree with it
//     (PowerCutTest.ACutAtAnyCallOfTheNight, PowerCutTest.ACutAtAnyCallOfTheUndo).
//  3e. Only the victim whose balance write the night had begun may hold
//     either value: the mark set before each write says which, and a
//     failed write is read back before the stop
//     (NightPropertyTest.AStoppedNightEndsUndoneOrWholeWithThePlayKept).
//  3a. Arithmetic needs proof that the file is the night's: a proven victim
//     at its night value, or the count on the night's boot and mount. A
//     proven victim at exactly its old balance, or another inode, shows the
//     file put back or replaced: no arithmetic and no figures. With neither
//     (after a reboot, every proven victim played since) nothing is given by
//     arithmetic: each record is named with its figure, kept in VLTRAX.NAM
//     (durable before the verdict and before each step's mark) for
//     --apply-named; the robber's credits go by the same rule, and a victim
//     past the player count loses its proof alone (file_verdict.h;
//     ArithmeticProofTest.*, WholeNightTest.ATWUSERThatIsNotTheNightsGetsNoArithmetic).
//     The device and inode of the game directory and of each game file name
//     the cause (the night's inode: a backup copied over; another: a file
//     renamed over; another directory: another game's journal, which
//     changes nothing where none of its victims is there), and a directory
//     not the night's gets a line of its own
//     (WholeNightTest.TheUndoSaysWhatTheFilesDeviceAndInodeShow,
//     WholeNightTest.EachCauseHasItsOwnLine).
//  4. The undo is idempotent: each step's intents are durable before its
//     writes, its writes before its mark, and a step found done is never
//     judged again (CrashSweepTest.AKillDuringTheUndoIsUndoneAgain).
//  4a. The undo's own writes are counted as the night's are: on the boot
//     that stopped a step, the victim in flight is finished only from its
//     value before or after the write, otherwise named, and the victims
//     after it are judged again, so a share is given back once and play on
//     it kept (WholeNightTest.ARetriedUndoGivesEveryShareBackOnceAfterPlay);
//     after a reboot a retried step names a balance at 0 or below.
//  5. No game record is moved or lost: the night's appended records are cut
//     only where nothing of the game's follows them and under a write lease
//     (another program that has the file open means no cut), else
//     readdressed to no player, and never to a record 0 that is a player;
//     a file purged or rewritten since the night is left alone
//     (WholeNightTest.TheUndoKeepsWhatAnotherProgramAppendedAndSaysSoOnce,
//     UndoAppenderTest.ARecordAppendedBetweenTheUndosLookAndItsCutIsKept,
//     WholeNightTest.AMessageFilePurgedSinceTheNightIsLeftAlone,
//     WholeNightTest.MessagesThatStayAreNotReaddressedToARecordZeroThatIsAPlayer).
//  6. A write that needs another to be durable waits for its sync: the cut
//     of TWCFIG.DAT before its day, the cut of a partial record being put
//     back before its bytes; a record past the old end of which only part
//     survives, or the old partial record followed by zeros, is the night's
//     torn record, a text it kept in part compared byte by byte, and holds
//     the place of the night's next record
//     (StartupTest.AFailedWriteBackIsReportedAndTheNightGoesOn,
//     WholeNightTest.ATornWriteOverAPartialLastRecordIsPutBack,
//     PowerCutTest.ACutAtAnyCallOfTheUndo).
//  7. A journal is refused (exit 12, nothing touched) only for what no run
//     leaves; one of a newer version gets a line of its own, "written by a
//     newer vaultrax; run that version"
//     (WholeNightTest.ADamagedOrForeignJournalIsRefusedAndNothingTouched).
//  8. Every failed step of the recovery says so, the journal's own open
//     and its removal included: "the undo of the night of MM-DD-YYYY
//     failed; the next run will try again"
//     (WholeNightTest.AJournalThatCannotBeOpenedSaysTheNextRunWillTryAgain,
//     WholeNightTest.AJournalThatCannotBeRemovedSaysTheNextRunWillTryAgain).
//  9. Every journal version this build wrote is still read and undone by
//     the rules of its version, a second-version night's news finished a
//     line a write as it was written (SecondVersionNewsTest.*,
//     NightJournalTest.AJournalOfTheFirstVersionIsRead,
//     NightStateTest.TheSecondVersionsLayoutIsReadAsItWasWritten,
//     NightStateTest.TheFourthVersionKnowsNoBalanceInFlight).
// 10. A night appends whole records at whole-record offsets: a victim's two
//     messages in one write, the news in one, a short append or one that
//     ends off a record boundary stops the night, and a finish writes over
//     a torn news line that ends the file, again in place one the game's
//     records follow, and after whatever the file holds where another
//     program has it open
//     (RobberyTest.FullDiskInTheMiddleOfTheRobbery,
//     RecordFileTest.AnAppendTellsWhereItsBytesEnded,
//     WholeNightTest.AFinishedNightWritesWholeRecordsOverATornNewsLine).
//
// The start-up order is the run sequence's: the game's owner, the lock,
// then RecoverInterruptedNight, before anything else of the game is read.
#pragma once

#include <string>
#include <vector>

namespace vaultrax {

// At start-up, under the game's lock: a journal left by a stopped night is
// acted on; a damaged or foreign one ends the run with kExitJournal, the
// game untouched.
void RecoverInterruptedNight();
// The lines that tell what RecoverInterruptedNight did; none when it found
// no journal.
const std::vector<std::string>& InterruptedNightReport();
// Whether RecoverInterruptedNight left records as the game has them and
// named them, for the operator to look at.
bool InterruptedNightNamedRecords();
// Once those lines are on the console and in the log: the journal of the
// night put right is removed. A run stopped before this tells them again.
void ForgetInterruptedNight();

}  // namespace vaultrax
