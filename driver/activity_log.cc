#include "driver/activity_log.h"

#include <string>

#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vaultrax {
namespace {

platform::RecordFile activity_log;

}  // namespace

bool OpenActivityLog() {
  int code = platform::OpenTextForAppend(kActivityLogName, activity_log);
  // Only a missing log is created: one that merely cannot be opened keeps its content.
  if (code == kFileNotFound) code = platform::CreateTextForAppend(kActivityLogName, activity_log);
  return code == kIoOk;
}

void WriteLogLine(std::string_view text) {
  const int code = platform::AppendTextLine(activity_log, text);
  if (code != kIoOk) {
    platform::StopWithNotice(
        std::string("Error writing ") + kActivityLogName + " (error " + std::to_string(code) + ").", code);
  }
}

void ReserveLogSpace(std::uint64_t bytes) {
  const int code = platform::ReserveTextSpace(activity_log, bytes);
  NoteIoResult(code);
  if (ReportIoError(std::string("RESERVING SPACE, ") + kActivityLogName)) platform::StopProcess(code);
}

void CloseActivityLog() {
  platform::AppendTextLine(activity_log, "");
  platform::CloseFile(activity_log);
}

}  // namespace vaultrax
