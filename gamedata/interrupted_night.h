// A night happens whole or not at all. Before its first write the night's
// journal is made durable beside the game files, and as it goes the night
// keeps its progress there; once every balance, message and the robber's
// credits are on the disk it commits, and after its news it removes the
// journal. A run that finds a journal undoes the night it belongs to, or
// finishes it when it had committed, before anything else (night_undo.h
// holds the rules).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "gamedata/night_journal.h"

namespace vaultrax {

// Given the robber, the victims and the texts of the night: TWUSER.DAT's
// lock checked, the space of the appends reserved, the rest of the journal
// filled in (the files as they are, today's date, the boot), the journal
// made durable and held, and SIGTERM and SIGHUP held until EndNight.
void BeginNight(NightJournal& journal);

// The robbery pass, victim by victim (index into the journal's victims).
// A balance other than the one counted, journaled before its write.
void NoteBalanceRead(std::size_t victim, const BalanceBytes& balance);
// A victim that is no longer eligible: not robbed, and marked so.
void NoteVictimSkipped(std::size_t victim);
// Right after the victim's balance write.
void NoteBalanceWritten(std::size_t victim);
// After the victim's messages: every 4,096 victims their writes are made
// durable, then the mark that says so.
void NoteVictimDone(std::size_t victim);
// Around the robber's credit write.
void NoteRobberBeingPaid(std::span<const std::uint8_t, 6> credits);
void NoteRobberPaid();

// The commit point: TWUSER.DAT's lock checked, TWUSER.DAT, TWSMF.DAT and
// ALIENS.DAT made durable, then the commit record with the news the night
// is about to append.
void CommitNight(const CommitRecord& commit);
// TWOPENG.DAT made durable, the journal removed.
void FinishNight();
// Once the night's last report line is in the log: a stop signal held since
// BeginNight takes its effect now.
void EndNight();

// At start-up, under the game's lock: a journal left by a stopped night is
// acted on; a damaged or foreign one ends the run with kExitJournal, the
// game untouched.
void RecoverInterruptedNight();
// The lines that tell what RecoverInterruptedNight did; none when it found
// no journal.
const std::vector<std::string>& InterruptedNightReport();
// Once those lines are on the console and in the log: the journal of the
// night put right is removed. A run stopped before this tells them again.
void ForgetInterruptedNight();

}  // namespace vaultrax
