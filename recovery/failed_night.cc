#include "recovery/failed_night.h"

#include <optional>


#include "calendar/calendar.h"
#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "platform/boot_id.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/failure_cause.h"
#include "platform/game_lock.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/night_history.h"
#include "recovery/night_undo.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {
namespace {

PutRightTeller teller = nullptr;
const NightJournal* night = nullptr;
platform::RecordFile* night_journal_file = nullptr;
std::span<std::uint8_t> night_state_area;

// Runs inside the night's stop: a stop in here ends the process with the
// night's status.
void PutRightAtStop(int) {
  if (night == nullptr) return;
  const std::string night_of = FormatDateText(night->night_date);
  // A lost lock has said that the journal stays.
  if (!platform::LockedFileStillNamed(GameFileName(kPlayerFileName))) return;
  if (!platform::LastFailureWasForWantOfRoom()) {
    platform::WriteLineUnchecked("  The night of " + night_of +
                                 " was not put right: check the disk; its journal stays for the next run.");
    return;
  }
  // The night's own descriptors would keep the undo from its lease on a
  // file it cuts, as another program's would.
  CloseMessageFile();
  CloseNewsFile();
  ClosePlayerFile();
  CloseAlienFile();
  NightState state(night_state_area, night->victims.size());
  const bool committed = state.Committed();
  const std::vector<std::string> report = committed ? FinishCommittedNight(*night, state, *night_journal_file)
                                                    : UndoNight(*night, state, *night_journal_file, true);
  // Kept where a line did not reach the log: the next run tells it again.
  if (teller != nullptr && !teller(report)) return;
  RecordRecoveredNight(*night, committed ? std::optional(state.Commit()) : std::nullopt);
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal,
                committed ? FinishFailedLine(night_of) : UndoFailedLine(night_of));
}

// Before the night's first write nothing but its journal is there to take
// back, which a full disk may have left published: the night is undone.
void RemoveJournalAtStop(int) {
  if (night == nullptr || !platform::LastFailureWasForWantOfRoom()) return;
  const std::string name = GameFileName(kJournalName);
  const std::string night_of = FormatDateText(night->night_date);
  if (platform::IdentityOf(name).inode == 0) return;
  if (teller != nullptr && !teller({"\xFE The interrupted night of " + night_of + " was undone..."})) return;
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal, UndoFailedLine(night_of));
}

}  // namespace

void TellPutRightNightBy(PutRightTeller tell) { teller = tell; }

void TakeBackJournalAtFailure(const NightJournal& journal) {
  night = &journal;
  platform::BeforeStopping(RemoveJournalAtStop);
}

void PutRightAtFailure(const NightJournal& journal, platform::RecordFile& journal_file,
                       std::span<std::uint8_t> state_area) {
  night = &journal;
  night_journal_file = &journal_file;
  night_state_area = state_area;
  platform::BeforeStopping(PutRightAtStop);
}

void NothingLeftToPutRight() {
  night = nullptr;
  platform::BeforeStopping(nullptr);
}

}  // namespace vaultrax
