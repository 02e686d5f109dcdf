// A night happens whole or not at all. The rules the night and its
// recovery keep, in the journal's life order, one claim a rule, each with
// the test that breaks it.
//
// The night, as it writes
//  1. Any subset of what is not yet synced may survive, torn at 512 bytes:
//     a mark is written only after what it vouches for is durable, and is
//     synced itself after; a mark updated in place has two slots with a
//     sequence number and a check, an array a check per entry, and a field
//     failing its check counts as never written
//     (NightStateTest.ATornMarkReadsAsItsLastValueAndATornEntryAsNeverWritten,
//     DurabilityOrderTest.TheNightsFlushesComeBeforeWhatReliesOnThem,
//     PowerCutTest.ACutAtAnyCallOfTheUndo).
//  2. What cannot be undone is refused: a game file with the append-only or
//     the immutable attribute at its open, and the journal is made with the
//     room its undo's marks need.
//  3. The start-up write-back of a game day of 0 writes its two bytes in
//     place, unjournaled: every run sets it.
//  4. TWUSER.DAT's name leads to the locked file before the journal is
//     written and after the last write; another program's POSIX or OFD lock
//     on it refuses the run; the night holds a lock on its journal, so that
//     a run that locked a TWUSER.DAT renamed over it cannot act on the
//     journal of a night still running.
//  5. The plan holds each victim's record number, a hash of its name and its
//     balance at the money count; a balance the robbery pass finds changed
//     is journaled before it is overwritten, a victim no longer eligible is
//     marked skipped (NightStateTest.KeepsEveryFieldWhereItPutsItAndRefusesAStateNoRunLeaves).
//  6. The progress is kept twice: a count stored through a shared mapping
//     after each balance write, exact after a kill, and a durable mark every
//     4,096 victims, written after TWUSER.DAT and TWSMF.DAT are synced; the
//     journal keeps the night's boot, TWUSER.DAT's unique mount id and the
//     mount namespace (PowerCutTest.ACutAtAnyCallOfTheNight).
//  7. A mark set before each balance write names the victim in flight; a
//     failed write is read back before the stop, and one that left the
//     record as it was is no write
//     (NightPropertyTest.AStoppedNightEndsUndoneOrWholeWithThePlayKept).
//  8. Where each victim's two messages landed is kept (the offset after
//     their one write) with a hash of them (NightStateTest.TheThirdVersionKeepsNoPositions).
//  9. The night appends whole records at whole-record offsets: a victim's
//     two messages in one write, the news in one; a short append, or one
//     that ends off a record boundary, stops the night
//     (RobberyTest.FullDiskInTheMiddleOfTheRobbery,
//     RecordFileTest.AnAppendTellsWhereItsBytesEnded).
// 10. The commit point: every balance, message and the robber's credits
//     synced, then the commit record (the news about to be appended). A
//     night that committed is finished forward, never undone: play may have
//     spent the loot (CrashSweepTest.AKillAtAnyWriteLeavesTheNextRunAWholeNightOrNone).
// 11. A night that fails for want of room (ENOSPC, EDQUOT, EFBIG) is undone
//     by its own run through its count in memory, or finished past its
//     commit point, the exit status the failure's; after any other failure
//     the journal stays for the next run
//     (CrashSweepTest.AFailureAtAnyWriteIsPutRightByTheRunOnlyForWantOfRoom,
//     CrashSweepTest.AFullDiskDuringTheRunsOwnUndoLeavesItToTheNextRun).
//
// The next run, as it reads
// 12. A journal is refused (exit 12, nothing touched) only for what no run
//     leaves: one that breaks a rule of the plan, a state area no run
//     leaves; one of a newer version gets "written by a newer vaultrax; run
//     that version" (WholeNightTest.ADamagedOrForeignJournalIsRefusedAndNothingTouched).
// 13. Every journal version this build wrote is read and acted on by the
//     rules of its version: the first keeps no progress (every victim in
//     the band, its news maybe there to take out); the second's news is
//     finished a line a write as it was written (SecondVersionNewsTest.*,
//     NightJournalTest.AJournalOfTheFirstVersionIsRead,
//     NightStateTest.TheSecondVersionsLayoutIsReadAsItWasWritten,
//     NightStateTest.TheFourthVersionKnowsNoBalanceInFlight).
//
// The undo, as it weighs the evidence (undo_evidence.h, undo_agreement.h)
// 14. The mapped count proves the victims reached only in the night's own
//     run, or on its boot, its unique mount id and its mount namespace; on
//     another mount, in another namespace, where the kernel gives no unique
//     mount id, or after a reboot only the durable mark proves anything,
//     with a line saying why
//     (EvidenceTest.EachCaseOfTheWeighing,
//     WholeNightTest.AnotherMountOrMountNamespaceTrustsOnlyTheDurableMarks,
//     CrashSweepTest.AKillAtAnyWriteIsPutRightFromAnotherMountNamespaceNamingNothing,
//     PowerCutTest rows NoUniqueMountId).
// 15. On the count, only the victim the in-flight mark names may hold
//     either value; on the durable mark every victim past it is in an
//     uncertain band (EvidenceTest.EachCaseOfTheWeighing).
// 16. The count is trusted only while the files agree with it, looked at
//     before the undo's first write and the verdict kept: no mixture of old
//     and night balances past the durable mark, no night value above 0 past
//     the count, no unpaid robber holding the night's credits, each
//     position past the mark holding the night's messages, no torn message
//     of the next victim where its unbegun write would have put them
//     (MappingAgreementTest.*, PowerCutTest.ACutAtAnyCallOfTheNight).
//
// The undo, as it judges (balance_judgement.h, file_verdict.h, undo_scan.h)
// 17. Arithmetic needs proof that the file is the night's: a proven victim
//     at its night value, or the count on the night's page cache. A proven
//     victim at exactly its old balance, or another inode, shows the file
//     put back or replaced: no arithmetic and no figures. With neither,
//     each record is named with its figure, kept in VLTRAX.NAM (durable
//     before the verdict and before each step's mark) for --apply-named; a
//     victim past the player count loses its proof alone
//     (ArithmeticVerdictTest.*, ArithmeticProofTest.*,
//     WholeNightTest.ATWUSERThatIsNotTheNightsGetsNoArithmetic).
// 18. A proven victim whose record still has its identity gets its old
//     balance back when it holds the night's value or a split of the two at
//     a 512-byte boundary; otherwise the game's change is kept and the
//     share given back, unless the balance is 0.0 or less, which play
//     reaches whatever the night did. In the band only a record holding
//     exactly the night's value, when that is not 0.0, is undone. Every
//     other record, and every one whose identity changed, is left as the
//     game has it and named; victims never reached are not touched
//     (UndoJudgementTest.EachCaseOfTheRule).
// 19. The robber's credits follow rule 18 with their own proof (the ALIENS.DAT
//     file's identity), the cap of 2,000,000 a value play reaches, and
//     credits that would go below 0 left as they are
//     (ArithmeticVerdictTest.TheRobbersCreditsNeedTheirOwnProofAndTheNightsPlayers).
// 20. The device and inode of the game directory and of each game file name
//     the cause, each its own line: a backup copied over, a file renamed
//     over, another game's journal (which changes nothing where none of its
//     players is there), a message file deleted or replaced by the game
//     (WholeNightTest.TheUndoSaysWhatTheFilesDeviceAndInodeShow,
//     WholeNightTest.EachCauseHasItsOwnLine, UndoReportTest.EachMarkHasItsLineOnce).
// 21. Positions, not look-alikes: a proven position (on the count, or under
//     a durable mark) is what it holds, the night's to the byte or the
//     game's, which is then neither cut nor readdressed; contents are
//     compared only for a victim without one, its two messages only as one
//     write, a committed night's news only as its one write
//     (NightPropertyTest.AStoppedNightEndsUndoneOrWholeWithThePlayKept).
// 22. A record past the old end of which only part survives, or the old
//     partial record followed by zeros, is the night's torn record, a text
//     it kept in part compared byte by byte (an exact text's even without
//     its length byte), and holds the place of the night's next record
//     (AppendedScanTest.*, WholeNightTest.ATornWriteOverAPartialLastRecordIsPutBack).
//
// The undo, as it acts (night_undo_steps.h)
// 23. Each step is idempotent: the balances in steps of 4,096 victims, what
//     a step will write journaled and synced first, then written and synced,
//     then the step marked done and synced; a step marked done is never
//     judged again; the robber's step goes the same way
//     (CrashSweepTest.AKillDuringTheUndoIsUndoneAgain).
// 24. A step found half done writes only where a record still holds the
//     value it was judged by, and names the others; on the boot that stopped
//     it, while the step's records agree with its count, the count says
//     which writes happened and the victims after it are judged again, so a
//     share is given back once and play on it kept; after a reboot a retried
//     step names a balance at 0 or below
//     (WholeNightTest.ARetriedUndoGivesEveryShareBackOnceAfterPlay).
// 25. No game record is moved or lost: the night's appended records, and
//     zero-filled or torn ones where it appended, are cut only where nothing
//     of the game's follows them, under a write lease with the length asked
//     again under it (another program that has the file open means no cut);
//     else they stay, readdressed to no player, never to a record 0 that is
//     a player; a file purged or rewritten since the night is left alone
//     (WholeNightTest.TheUndoKeepsWhatAnotherProgramAppendedAndSaysSoOnce,
//     UndoAppenderTest.ARecordAppendedBetweenTheUndosLookAndItsCutIsKept,
//     WholeNightTest.AMessageFilePurgedSinceTheNightIsLeftAlone,
//     WholeNightTest.MessagesThatStayAreNotReaddressedToARecordZeroThatIsAPlayer).
// 26. A write that needs another to be durable waits for its sync: the cut
//     of TWCFIG.DAT before its day, the cut of a partial record being put
//     back before its bytes, which come back only where nothing follows
//     (StartupTest.AFailedWriteBackIsReportedAndTheNightGoesOn,
//     PowerCutTest.ACutAtAnyCallOfTheUndo).
// 27. A committed night's finish writes over a torn news line that ends the
//     file, again in place one the game's records follow, and after
//     whatever the file holds where another program has it open
//     (WholeNightTest.AFinishedNightWritesWholeRecordsOverATornNewsLine).
//
// The report, and the journal's end
// 28. The report is made from the marks alone, each mark its line once
//     (UndoReportTest.EachMarkHasItsLineOnce); the journal is removed only
//     once it is on the console and in the log: a run stopped before that
//     tells all of it again.
// 29. Every failed step of the recovery says so, the journal's own open and
//     its removal included: "the undo of the night of MM-DD-YYYY failed; the
//     next run will try again"
//     (WholeNightTest.AJournalThatCannotBeOpenedSaysTheNextRunWillTryAgain,
//     WholeNightTest.AJournalThatCannotBeRemovedSaysTheNextRunWillTryAgain).
//
// The journal's states, and the function that moves each on:
//
//   state                                  moved on by
//   no journal                             NightWriter's constructor: the plan durable
//   the plan, nothing written              NightWriter::TakeShare, SendMessages, VictimDone,
//                                          SkipVictim, PayRobber
//   stopped before the commit              RecoverInterruptedNight -> UndoNight (or, for want
//                                          of room in the night's run, PutRightAtFailure)
//   committed                              NightWriter::Finish in the run, else FinishCommittedNight
//   undo: not judged                       NightUndo::Run: the files' agreement, the verdict
//                                          on TWUSER.DAT (state.PlayersFile)
//   undo: a balance step judged            NightUndo::UndoBalances (JudgedStep, StepApplied)
//   undo: balances undone                  NightUndo::UndoRobber (RobberUndoState)
//   undo: robber done                      NightUndo::UndoAppended, messages then news
//   undone / finished (state.Done)         ForgetInterruptedNight, once the report is logged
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
