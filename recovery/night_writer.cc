#include "recovery/night_writer.h"

#include <algorithm>
#include <array>
#include <optional>

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/game_path.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "platform/boot_id.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/game_lock.h"
#include "platform/signals.h"
#include "recovery/failed_night.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {

NightWriter::NightWriter(NightJournal& journal) : journal_(journal) {
  // From before the journal is there: a stop then would leave it to the next run.
  platform::HoldStopSignals();
  CheckGameLockStillHeld(false);
  if (!journal.victims.empty()) CheckPlayerWrites(journal.victims.Number(journal.victims.size() - 1));
  CheckAlienWrite(journal.robber);
  journal.messages = PrepareMessageAppends(journal.message_texts.size() * journal.victims.size());
  journal.news = PrepareNewsAppends(journal.news_texts.size());
  journal.night_date = TodayDateText();
  journal.boot_id = platform::CurrentBootId();
  // One look at each: TWUSER.DAT's gives its mount too.
  const auto identity = [](const std::string& dos_name, DeviceAndInode& file) {
    const platform::FileIdentity found = platform::IdentityOf(dos_name);
    file = {found.device, found.inode};
    return found;
  };
  journal.mount_id = identity(GameFileName(kPlayerFileName), journal.files.players).unique_mount_id;
  journal.mount_namespace = platform::MountNamespaceId();
  identity(GameDataPath(), journal.files.directory);
  identity(GameFileName(kAlienFileName), journal.files.aliens);
  identity(GameFileName(kConfigFileName), journal.files.config);
  identity(GameFileName(kMessageFileName), journal.files.messages);
  identity(GameFileName(kNewsFileName), journal.files.news);
  journal.player_count = PlayerRecordCount(GameConfig());

  const std::string name = GameFileName(kJournalName);
  const EncodedJournal encoded = EncodeJournal(journal);
  TakeBackJournalAtFailure(journal);
  StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), name, encoded.Pieces(), encoded.size),
                "WRITING " + name, kExitJournal);
  StopOnFailure(platform::OpenReadWrite(name, journal_file_), "OPENING " + name, kExitJournal);
  StopOnFailure(platform::MapFileShared(journal_file_, encoded.state_offset, encoded.size - encoded.state_offset,
                                        state_area_),
                "WRITING " + name, kExitJournal);
  victims_ = journal.victims.size();
  state_ = NightState(state_area_, victims_);
  // Held until the process ends: a run that locked a TWUSER.DAT renamed over
  // this one's still finds the night running.
  platform::LockFile(name);
  PutRightAtFailure(journal, journal_file_, state_area_);
}

void NightWriter::SyncJournal() { SyncJournalFile(journal_file_, {}); }

void NightWriter::TakeShare(std::size_t victim, std::uint16_t number, PlayerRecord& player, double balance_left) {
  const auto index = static_cast<std::uint32_t>(victim);
  BalanceBytes read{};
  std::copy_n(player.bytes.begin() + kBankBalanceOffset, read.size(), read.begin());
  if (read != journal_.victims.CountedBalance(victim)) {
    state_.AddChange(VictimChange{index, kChangeBalance, read});
    changes_unsynced_ = true;
  }
  SetBankBalance(player, balance_left);
  state_.SetBalanceInFlight(index + 1);
  if (!TryWritePlayerBalance(number, player)) {
    // What the record holds tells whether the write happened; one that
    // cannot be read stays in flight, for the undo to judge by its value.
    BalanceBytes now{};
    if (PeekPlayerBalance(number, now)) {
      if (std::equal(now.begin(), now.end(), player.bytes.begin() + kBankBalanceOffset)) {
        state_.SetReached(index + 1);
      } else if (now == read) {
        state_.SetBalanceInFlight(0);
      }
    }
    StopOnFailedWrite(number);
  }
  state_.SetReached(index + 1);
}

void NightWriter::SkipVictim(std::size_t victim) {
  const auto index = static_cast<std::uint32_t>(victim);
  state_.AddChange(VictimChange{index, kChangeSkipped, {}});
  changes_unsynced_ = true;
  state_.SetReached(index + 1);
  VictimDone(victim);
}

void NightWriter::SendMessages(std::size_t victim, std::span<const MessageRecord, 2> messages) {
  state_.SetMessagesInFlight(static_cast<std::uint32_t>(victim + 1));
  const std::uint64_t end = AppendMessages(messages);
  constexpr std::uint64_t kBoth = 2 * kMessageRecordSize;
  if (end < kBoth) return;
  state_.SetPosition(victim, MessagesPosition{end - kBoth, MessagesHash(messages[0], messages[1])});
  // The next mark vouches for it; the commit does not need it, as a
  // committed night is finished, never undone.
  positions_unsynced_ = true;
}

void NightWriter::VictimDone(std::size_t victim) {
  const std::size_t done = victim + 1;
  if (done % kVictimsPerMark != 0 || done == victims_) return;
  FlushPlayerData();
  FlushMessageData();
  // The changes journaled since the last mark are what it vouches for too.
  if (changes_unsynced_ || positions_unsynced_) SyncJournal();
  changes_unsynced_ = false;
  positions_unsynced_ = false;
  state_.SetDurable(static_cast<std::uint32_t>(done));
  SyncJournal();
  // Stored through the mapping, the positions behind the mark need not stay
  // resident: the night's memory stays flat however many victims it has.
  platform::GiveBackMappedPages(state_.PositionsBefore(done));
}

void NightWriter::PayRobber(std::uint16_t robber, AlienRecord& alien, const Real48& credits) {
  const Real48 before = Credits(alien);
  SetCredits(alien, credits);
  state_.SetRobberCredits(credits);
  state_.SetRobber(RobberProgress::kBeingPaid);
  if (!TryWriteAlienCredits(robber, alien)) {
    Real48 now;
    if (PeekAlienCredits(robber, now)) {
      if (now == credits) {
        state_.SetRobber(RobberProgress::kPaid);
      } else if (now == before) {
        state_.SetRobber(RobberProgress::kNotPaid);
      }
    }
    StopOnFailedWrite(robber);
  }
  state_.SetRobber(RobberProgress::kPaid);
}

void NightWriter::Commit(const CommitRecord& commit) {
  // After the night's last write to TWUSER.DAT: one that went to a file
  // renamed away is undone by the next run, as the journal is not committed.
  EndMessageAppends();
  CheckGameLockStillHeld(true);
  FlushPlayerFile();
  FlushMessageFile();
  FlushAlienFile();
  // The mark of every victim vouches for the changes journaled since the
  // last one: an undo after a torn commit reads them.
  if (changes_unsynced_) SyncJournal();
  changes_unsynced_ = false;
  // Only the commit marks every victim durable: the robber's credits too.
  state_.SetDurable(static_cast<std::uint32_t>(victims_));
  state_.SetCommit(commit);
  SyncJournal();
  AppendNews(commit.news);
}

void NightWriter::Finish() {
  FlushNewsFile();
  // Whole now: a failed removal leaves the next run only the journal to remove.
  NothingLeftToPutRight();
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal);
}

void EndNight() { platform::ReleaseStopSignals(); }

}  // namespace vaultrax
