// The night's side of the recovery: its journal made durable before its
// first write, its progress kept there as it goes, its commit, and the
// journal's removal after its news (the rules are in recovery.h).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "gamedata/records.h"
#include "recovery/night_journal.h"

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
// Right before the victim's balance write, and right after it.
void NoteBalanceWriting(std::size_t victim);
void NoteBalanceWritten(std::size_t victim);
// After a failed balance write, before the stop: what the record holds
// (peeked, or none where it cannot be read) tells whether it happened.
void NoteBalanceWriteFailed(std::size_t victim, std::optional<BalanceBytes> now, const BalanceBytes& before,
                            const BalanceBytes& after);
// Right before the victim's two messages are written.
void NoteMessagesAppending(std::size_t victim);
// Right after the victim's two messages, appended in one write that ended
// at end (0 where not known): where they landed, through the mapping.
void NoteMessagesAppended(std::size_t victim, std::uint64_t end, std::span<const MessageRecord, 2> messages);
// After the victim's messages: every 4,096 victims their writes are made
// durable, then the mark that says so.
void NoteVictimDone(std::size_t victim);
// Around the robber's credit write.
void NoteRobberBeingPaid(const Real48& credits);
void NoteRobberPaid();
// After a failed credit write, as NoteBalanceWriteFailed.
void NoteRobberPayFailed(std::optional<Real48> now, const Real48& before);

// The commit point: TWUSER.DAT's lock checked, TWUSER.DAT, TWSMF.DAT and
// ALIENS.DAT made durable, then the commit record with the news the night
// is about to append.
void CommitNight(const CommitRecord& commit);
// TWOPENG.DAT made durable, the journal removed.
void FinishNight();
// Once the night's last report line is in the log: a stop signal held since
// BeginNight takes its effect now.
void EndNight();

}  // namespace vaultrax
