/*
 * Turns a failed file step into the end of the run: the failure is reported with its context, then
 * the retry line, then the process stops.
 */
#include "recovery/recovery_steps.h"

#include "gamedata/game_path.h"
#include "gamedata/io_error.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/night_journal.h"

namespace vaultrax {

void StopOnFailure(int code, const std::string& context, int exit_code, std::string_view failed_line) {
  NoteIoResult(code);
  // Tests the pending result, not code alone, so a failure noted earlier stops the run here even
  // when code is success.
  if (!IoErrorPending()) return;
  ReportIoError(context);
  if (!failed_line.empty()) platform::WriteLineUnchecked(failed_line);
  platform::StopProcess(exit_code);
}

// Returns only when the flush succeeded, so a caller may go on to writes that rely on it.
void SyncJournalFile(platform::RecordFile& journal, std::string_view failed_line) {
  StopOnFailure(platform::SyncRecordFileData(journal), "FLUSHING " + GameFileName(kJournalName), kExitJournal,
                failed_line);
}

// night_of is put in unchecked; the caller formats the date first.
std::string UndoFailedLine(const std::string& night_of) {
  return "  The undo of the night of " + night_of + " failed; the next run will try again.";
}

std::string FinishFailedLine(const std::string& night_of) {
  return "  Finishing the night of " + night_of + " failed; the next run will try again.";
}

std::string UnknownNightFailedLine() { return "  The undo of the interrupted night failed; the next run will try again."; }

}  // namespace vaultrax
