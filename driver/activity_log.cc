#include "driver/activity_log.h"

#include <algorithm>
#include <string>

#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vaultrax {
namespace {

platform::RecordFile activity_log;
// Keeps its room from line to line: the night writes one per victim.
std::string clean_line;

bool IsControlByte(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code < 32 || code == 127;
}

// A name from a game file can hold any byte: a line end in one would start
// a log line of its own, a Ctrl-Z end the file for a DOS reader.
std::string_view WithoutControlBytes(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), IsControlByte)) return text;
  clean_line.assign(text);
  std::replace_if(clean_line.begin(), clean_line.end(), IsControlByte, '?');
  return clean_line;
}

}  // namespace

bool OpenActivityLog() {
  int code = platform::OpenTextForAppend(kActivityLogName, activity_log);
  // Only a missing log is created: one that merely cannot be opened keeps its content.
  if (code == kFileNotFound) code = platform::CreateTextForAppend(kActivityLogName, activity_log);
  return code == kIoOk;
}

void WriteLogLine(std::string_view text) {
  const int code = platform::AppendTextLine(activity_log, WithoutControlBytes(text));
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
