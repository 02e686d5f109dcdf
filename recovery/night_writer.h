// The night's writer: its journal made durable before its first write,
// then every write of the night with the journal's notes around it, in the
// order the recovery's rules need (recovery.h), the commit, and the
// journal's removal after the news. The robbery says who, how much and
// which texts; what the journal notes, and when, is decided here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gamedata/records.h"
#include "platform/file_changes.h"
#include "recovery/night_journal.h"
#include "text/real48.h"

namespace vaultrax {

class NightWriter {
 public:
  // Given the robber, the victims and the texts of the night: TWUSER.DAT's
  // lock checked, the space of the appends reserved, the rest of the journal
  // filled in (the files as they are, today's date, the boot), the journal
  // made durable and held, and SIGTERM and SIGHUP held until EndNight. The
  // journal and the writer outlive the night: a stop puts the night right
  // through both.
  explicit NightWriter(NightJournal& journal);
  NightWriter(const NightWriter&) = delete;
  NightWriter& operator=(const NightWriter&) = delete;

  // The robbery pass, victim by victim (index into the journal's victims),
  // three calls each. player is record number as the pass read it; its
  // balance becomes balance_left and only that field is written. A balance
  // other than the one counted is journaled before the write; a failed
  // write is settled by what the file holds, then ends the run.
  void TakeShare(std::size_t victim, std::uint16_t number, PlayerRecord& player, double balance_left);
  // The victim's two messages in one append, and where they landed.
  void SendMessages(std::size_t victim, std::span<const MessageRecord, 2> messages);
  // Every 4,096 victims their writes are made durable, then the mark that
  // says so.
  void VictimDone(std::size_t victim);
  // A victim that is no longer eligible: not robbed, marked so, and done.
  void SkipVictim(std::size_t victim);

  // The robber's credits become credits; a failed write is settled as a
  // balance's.
  void PayRobber(std::uint16_t robber, AlienRecord& alien, const Real48& credits);

  // The commit point: TWUSER.DAT's lock checked, TWUSER.DAT, TWSMF.DAT and
  // ALIENS.DAT made durable, then the commit record with the news, which
  // is then appended.
  void Commit(const CommitRecord& commit);
  // TWOPENG.DAT made durable, the journal removed.
  void Finish();

 private:
  void SyncJournal();

  const NightJournal& journal_;
  platform::RecordFile journal_file_;
  std::span<std::uint8_t> state_area_;
  std::size_t victims_ = 0;
  NightState state_{{}, 0};  // of state_area_, once it is mapped
  bool changes_unsynced_ = false;    // changes journaled since the journal was last synced
  bool positions_unsynced_ = false;  // messages' positions stored since the last mark
};

// Once the night's last report line is in the log: a stop signal held since
// the writer began takes its effect now.
void EndNight();

}  // namespace vaultrax
