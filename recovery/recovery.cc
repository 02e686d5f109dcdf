#include "recovery/recovery.h"

#include "calendar/calendar.h"
#include "gamedata/game_lock.h"
#include "gamedata/game_path.h"
#include "gamedata/io_error.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/game_lock.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/night_history.h"
#include "recovery/night_journal.h"
#include "recovery/night_undo.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {
namespace {

std::vector<std::string> interrupted_night_report;
// The line a failed removal of its journal ends with: the next run tells
// the report again and removes it.
std::string interrupted_night_failed_line;
bool interrupted_night_named = false;

// From the marks, as the report is made.
bool NamesRecords(std::size_t victims, const NightState& state) {
  for (std::size_t i = 0; i < victims; ++i) {
    if (state.LeftAndReported(i)) return true;
  }
  return state.RobberUndoState() == RobberUndo::kDone && state.RobberIntent().action == UndoAction::kLeaveAndReport;
}

[[noreturn]] void StopForDamagedJournal(const std::string& name) {
  platform::WriteLineUnchecked(name + " is damaged or was not written by VAULTRAX: the game was not touched.");
  platform::WriteLineUnchecked("Look after the game's files, then remove " + name + " to run again.");
  platform::StopProcess(kExitJournal);
}

// Opens a journal read from the disk for its state area.
NightState OpenJournalState(const DecodedJournal& decoded, platform::RecordFile& file, const std::string& failed_line) {
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::OpenReadWrite(name, file), "OPENING " + name, kExitJournal, failed_line);
  std::span<std::uint8_t> area;
  StopOnFailure(platform::MapFileShared(file, decoded.state_offset, decoded.state_size, area), "READING " + name,
                kExitJournal, failed_line);
  NightState state(area, decoded.plan.victims.size(), decoded.version);
  if (!state.Valid()) StopForDamagedJournal(name);
  return state;
}

// A journal of the first version has no room for the undo's marks: it is
// written again in this version first, its progress unknown.
DecodedJournal InTheCurrentVersion(const DecodedJournal& decoded, const std::string& failed_line) {
  if (decoded.state_offset != 0) return decoded;
  const std::string name = GameFileName(kJournalName);
  const EncodedJournal encoded = EncodeJournal(decoded.plan);
  StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), name, encoded.Pieces(), encoded.size),
                "WRITING " + name, kExitJournal, failed_line);
  platform::LockFile(name);  // the new file, as the old one was
  DecodedJournal again = decoded;
  again.version = kJournalVersion;
  again.state_offset = encoded.state_offset;
  again.state_size = encoded.size - encoded.state_offset;
  return again;
}

}  // namespace

void RecoverInterruptedNight() {
  const std::string name = GameFileName(kJournalName);
  // Left by a night stopped while writing its journal, before any game write.
  platform::RemoveFileDurably(GameFileName(kJournalTempName));
  std::vector<std::uint8_t> bytes;
  const int code = platform::ReadWholeFile(name, kMostJournalSize, bytes);
  // No journal, or no game directory: the configuration's own read reports that.
  if (code == kFileNotFound || code == kPathNotFound) return;
  // One larger than any night writes is no journal of a night.
  if (code == kDiskReadError) StopForDamagedJournal(name);
  StopOnFailure(code, "READING " + name, kExitJournal, UnknownNightFailedLine());
  if (JournalOfANewerVersion(bytes)) {
    platform::WriteLineUnchecked(name + " was written by a newer vaultrax; run that version: the game was not touched.");
    platform::StopProcess(kExitJournal);
  }
  DecodedJournal decoded;
  if (!DecodeJournal(bytes, decoded)) StopForDamagedJournal(name);
  bytes = {};
  // A night still running, on a TWUSER.DAT renamed over the one it locked,
  // holds its journal. Held from here on: no other run acts on it meanwhile.
  if (platform::LockFile(name) == platform::LockResult::kHeldElsewhere) StopForGameLock();
  // The journal's own steps fail as the undo's do: its night is known now.
  const std::string failed_line = UndoFailedLine(FormatDateText(decoded.plan.night_date));
  decoded = InTheCurrentVersion(decoded, failed_line);
  platform::RecordFile file;
  NightState state = OpenJournalState(decoded, file, failed_line);
  const bool committed = state.Committed();
  interrupted_night_failed_line =
      committed ? FinishFailedLine(FormatDateText(decoded.plan.night_date)) : failed_line;
  interrupted_night_report = committed ? FinishCommittedNight(decoded.plan, state, file)
                                       : UndoNight(decoded.plan, state, file);
  interrupted_night_named = !committed && NamesRecords(decoded.plan.victims.size(), state);
  RecordRecoveredNight(decoded.plan, committed ? std::optional(state.Commit()) : std::nullopt);
}

void ForgetInterruptedNight() {
  if (interrupted_night_report.empty()) return;
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal, interrupted_night_failed_line);
}

const std::vector<std::string>& InterruptedNightReport() { return interrupted_night_report; }

bool InterruptedNightNamedRecords() { return interrupted_night_named; }

}  // namespace vaultrax
