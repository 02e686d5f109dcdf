#include "recovery/night_progress.h"

#include <algorithm>
#include <array>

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
namespace {

// The night's own journal, open and mapped from BeginNight to FinishNight.
platform::RecordFile journal_file;
std::span<std::uint8_t> journal_state_area;
std::size_t journal_victims = 0;

// Changes journaled since the journal was last synced.
bool changes_unsynced = false;
// Messages' positions stored since the last mark.
bool positions_unsynced = false;

NightState State() { return NightState(journal_state_area, journal_victims); }

void SyncJournal() { SyncJournalFile(journal_file, {}); }

}  // namespace

void BeginNight(NightJournal& journal) {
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
  StopOnFailure(platform::OpenReadWrite(name, journal_file), "OPENING " + name, kExitJournal);
  StopOnFailure(platform::MapFileShared(journal_file, encoded.state_offset, encoded.size - encoded.state_offset,
                                        journal_state_area),
                "WRITING " + name, kExitJournal);
  journal_victims = journal.victims.size();
  // Held until the process ends: a run that locked a TWUSER.DAT renamed over
  // this one's still finds the night running.
  platform::LockFile(name);
  PutRightAtFailure(journal, journal_file, journal_state_area);
}

void NoteBalanceRead(std::size_t victim, const BalanceBytes& balance) {
  State().AddChange(VictimChange{static_cast<std::uint32_t>(victim), kChangeBalance, balance});
  changes_unsynced = true;
}

void NoteVictimSkipped(std::size_t victim) {
  NightState state = State();
  state.AddChange(VictimChange{static_cast<std::uint32_t>(victim), kChangeSkipped, {}});
  changes_unsynced = true;
  state.SetReached(static_cast<std::uint32_t>(victim + 1));
}

void NoteBalanceWriting(std::size_t victim) { State().SetBalanceInFlight(static_cast<std::uint32_t>(victim + 1)); }

void NoteBalanceWritten(std::size_t victim) { State().SetReached(static_cast<std::uint32_t>(victim + 1)); }

void NoteBalanceWriteFailed(std::size_t victim, std::optional<BalanceBytes> now, const BalanceBytes& before,
                            const BalanceBytes& after) {
  if (!now) return;  // still in flight: the undo judges it by its value
  if (*now == after) {
    NoteBalanceWritten(victim);
  } else if (*now == before) {
    State().SetBalanceInFlight(0);
  }
}

void NoteMessagesAppending(std::size_t victim) { State().SetMessagesInFlight(static_cast<std::uint32_t>(victim + 1)); }

void NoteMessagesAppended(std::size_t victim, std::uint64_t end, std::span<const MessageRecord, 2> messages) {
  constexpr std::uint64_t kBoth = 2 * kMessageRecordSize;
  if (end < kBoth) return;
  State().SetPosition(victim, MessagesPosition{end - kBoth, MessagesHash(messages[0].bytes, messages[1].bytes)});
  // The next mark vouches for it; the commit does not need it, as a
  // committed night is finished, never undone.
  positions_unsynced = true;
}

void NoteVictimDone(std::size_t victim) {
  const std::size_t done = victim + 1;
  if (done % kVictimsPerMark != 0 || done == journal_victims) return;
  FlushPlayerData();
  FlushMessageData();
  // The changes journaled since the last mark are what it vouches for too.
  if (changes_unsynced || positions_unsynced) SyncJournal();
  changes_unsynced = false;
  positions_unsynced = false;
  State().SetDurable(static_cast<std::uint32_t>(done));
  SyncJournal();
  // Stored through the mapping, the positions behind the mark need not stay
  // resident: the night's memory stays flat however many victims it has.
  platform::GiveBackMappedPages(State().PositionsBefore(done));
}

void NoteRobberBeingPaid(const Real48& credits) {
  NightState state = State();
  state.SetRobberCredits(credits);
  state.SetRobber(RobberProgress::kBeingPaid);
}

void NoteRobberPaid() { State().SetRobber(RobberProgress::kPaid); }

void NoteRobberPayFailed(std::optional<Real48> now, const Real48& before) {
  if (!now) return;
  NightState state = State();
  if (*now == state.RobberCredits()) {
    state.SetRobber(RobberProgress::kPaid);
  } else if (*now == before) {
    state.SetRobber(RobberProgress::kNotPaid);
  }
}

void CommitNight(const CommitRecord& commit) {
  // After the night's last write to TWUSER.DAT: one that went to a file
  // renamed away is undone by the next run, as the journal is not committed.
  EndMessageAppends();
  CheckGameLockStillHeld(true);
  FlushPlayerFile();
  FlushMessageFile();
  FlushAlienFile();
  // The mark of every victim vouches for the changes journaled since the
  // last one: an undo after a torn commit reads them.
  if (changes_unsynced) SyncJournal();
  changes_unsynced = false;
  NightState state = State();
  // Only the commit marks every victim durable: the robber's credits too.
  state.SetDurable(static_cast<std::uint32_t>(journal_victims));
  state.SetCommit(commit);
  SyncJournal();
}

void FinishNight() {
  FlushNewsFile();
  // Whole now: a failed removal leaves the next run only the journal to remove.
  NothingLeftToPutRight();
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal);
}

void EndNight() { platform::ReleaseStopSignals(); }

}  // namespace vaultrax
