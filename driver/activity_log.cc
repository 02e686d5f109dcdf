#include "driver/activity_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

namespace vaultrax {
namespace {

platform::RecordFile activity_log;
std::string line_buffer;

bool IsControlByte(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code < 32 || code == 127;
}

// Eight bytes at a time, as every line of the night is looked at: the top
// bit of each byte below 32 or of 127. Bytes of 128 and above are none;
// below them, one added to the low seven bits is at most 32 just for those.
std::uint64_t ControlBits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow = kOnes * 0x7F;
  constexpr std::uint64_t kHighBits = kOnes * 0x80;
  const std::uint64_t next = ((word & kLow) + kOnes) & kLow;
  return ~((next + kOnes * (0x80 - 33)) | word) & kHighBits;
}

std::uint64_t WordAt(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

char LogByte(char c) { return IsControlByte(c) ? '?' : c; }

// The line and its end, in a buffer that keeps its room: the night writes
// one per victim, copied whole and looked at a word at a time, the last
// word overlapping the one before it; only a line that holds a control
// byte is gone over again. A name from a game file can hold any byte: a
// line end in one would start a log line of its own, a Ctrl-Z end the file
// for a DOS reader.
std::string_view LogLine(std::string_view text, bool printable = false) {
  const std::size_t size = text.size() + 2;
  if (line_buffer.size() < size) line_buffer.resize(std::max(size, 2 * line_buffer.size()));
  char* const line = line_buffer.data();
  std::memcpy(line, text.data(), text.size());
  bool plain = true;
  if (printable) {
    // Known already.
  } else if (text.size() >= 8) {
    std::uint64_t found = ControlBits(WordAt(text.data() + text.size() - 8));
    for (std::size_t at = 0; at + 8 <= text.size(); at += 8) found |= ControlBits(WordAt(text.data() + at));
    plain = found == 0;
  } else {
    plain = std::none_of(text.begin(), text.end(), IsControlByte);
  }
  if (!plain) std::transform(text.begin(), text.end(), line, LogByte);
  line[text.size()] = '\r';
  line[text.size() + 1] = '\n';
  return {line, size};
}

// The log's host file and the reason, on standard error: the console's
// line names neither.
void DiagnoseLogFailure(int code) {
  const std::string cause = platform::TakeFailureText(code);
  if (!cause.empty()) platform::Diagnose(platform::Severity::kError, cause);
}

}  // namespace

bool OpenActivityLog() {
  int code = platform::OpenTextForAppend(kActivityLogName, activity_log);
  // Only a missing log is created: one that merely cannot be opened keeps its content.
  if (code == kFileNotFound) code = platform::CreateTextForAppend(kActivityLogName, activity_log);
  if (code != kIoOk) DiagnoseLogFailure(code);
  return code == kIoOk;
}

bool TryWriteLogLine(std::string_view text) {
  const int code = platform::AppendText(activity_log, LogLine(text));
  if (code != kIoOk) DiagnoseLogFailure(code);
  return code == kIoOk;
}

void WriteLogLine(std::string_view text, bool printable) {
  const int code = platform::AppendText(activity_log, LogLine(text, printable));
  if (code != kIoOk) {
    DiagnoseLogFailure(code);
    platform::StopWithNotice(
        std::string("Error writing ") + kActivityLogName + " (error " + std::to_string(code) + ").", code);
  }
}

void ReserveLogSpace(std::uint64_t most, const std::function<std::uint64_t()>& exact) {
  const int code = platform::ReserveTextSpace(activity_log, most, exact);
  NoteIoResult(code);
  if (ReportIoError(std::string("RESERVING SPACE, ") + kActivityLogName)) platform::StopProcess(code);
}

void CloseActivityLog() {
  platform::AppendTextLine(activity_log, "");
  platform::CloseFile(activity_log);
}

}  // namespace vaultrax
