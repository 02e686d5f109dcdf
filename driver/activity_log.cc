#include "driver/activity_log.h"

#include <string>

#include "gamedata/io_error.h"
#include "options/options.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vaultrax {
namespace {

platform::TextAppender activity_log;

}  // namespace

// A dry run neither opens nor creates the log; its console lines stay the
// same as a real night's.
bool OpenActivityLog() {
  if (DryRunAsked()) return true;
  int code = platform::OpenTextForAppend(kActivityLogName, activity_log);
  // Only a missing log is created: one that merely cannot be opened keeps its content.
  if (code == kFileNotFound) code = platform::CreateTextForAppend(kActivityLogName, activity_log);
  return code == kIoOk;
}

void WriteLogLine(std::string_view text) {
  if (DryRunAsked()) return;
  const int code = platform::AppendTextLine(activity_log, text);
  if (code != kIoOk) {
    platform::StopWithNotice(
        std::string("Error writing ") + kActivityLogName + " (error " + std::to_string(code) + ").", code);
  }
}

void ReserveLogSpace(std::uint64_t bytes) {
  if (DryRunAsked()) return;
  const int code = platform::ReserveTextSpace(activity_log, bytes);
  NoteIoResult(code);
  if (ReportIoError(std::string("RESERVING SPACE, ") + kActivityLogName)) platform::StopProcess(code);
}

void CloseActivityLog() {
  if (DryRunAsked()) return;
  platform::AppendTextLine(activity_log, "");
  platform::CloseTextAppender(activity_log);
}

}  // namespace vaultrax
