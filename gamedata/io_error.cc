/*
 * Holds the one pending I/O failure, a code with its host-side cause, between the step that failed
 * and the report. NoteFailure fills both parts, and ReportIoError prints and empties them, so a
 * failure is told once. Ending the run is left to the caller.
 */
#include "gamedata/io_error.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/failure_cause.h"
#include "platform/screen.h"
#include "platform/standard_streams.h"

namespace vaultrax {
namespace {

struct IoErrorMessageRow {
  int code;
  std::string_view text;
};

// The size counts the rows: one row more than it says does not compile, and one fewer leaves a
// zeroed row with code 0 and no text. The order is free, as the search goes through the rows one
// by one.
constexpr std::array<IoErrorMessageRow, 46> kIoErrorMessages{{
    {1, "**ERROR** Invalid function number -"},
    {2, "**ERROR** File not found - "},
    {3, "**ERROR** Path not found - "},
    {4, "**ERROR** Too many open files - "},
    {5, "**ERROR** File access denied - "},
    {6, "**ERROR** Invalid file handle - "},
    {12, "**ERROR** Invalid file access code - "},
    {15, "**ERROR** Invalid drive number - "},
    {16, "**ERROR** Cannot remove current directory - "},
    {17, "**ERROR** Cannot rename across drives - "},
    {18, "**ERROR** No more files - "},
    {100, "**ERROR** Disk read error - "},
    {101, "**ERROR** Disk write error - "},
    {102, "**ERROR** File not assigned - "},
    {103, "**ERROR** File not open - "},
    {104, "**ERROR** File not open for input - "},
    {105, "**ERROR** File not open for output - "},
    {106, "**ERROR** Invalid numeric format - "},
    {150, "**ERROR** Disk is write-protected - "},
    {151, "**ERROR** Bad drive request struct length - "},
    {152, "**ERROR** Drive not ready - "},
    {154, "**ERROR** CRC error in data - "},
    {156, "**ERROR** Disk seek error - "},
    {157, "**ERROR** Unknown media type - "},
    {158, "**ERROR** Sector Not Found - "},
    {159, "**ERROR** Printer out of paper - "},
    {160, "**ERROR** Device write fault - "},
    {161, "**ERROR** Device read fault - "},
    {162, "**ERROR** Hardware failure - "},
    {200, "**ERROR** Division by zero - "},
    {201, "**ERROR** Range check error - "},
    {202, "**ERROR** Stack overflow error - "},
    {203, "**ERROR** Heap overflow error - "},
    {204, "**ERROR** Invalid pointer operation - "},
    {205, "**ERROR** Floating point overflow - "},
    {206, "**ERROR** Floating point underflow - "},
    {207, "**ERROR** Invalid floating point operation - "},
    {208, "**ERROR** Overlay manager not installed - "},
    {209, "**ERROR** Overlay file read error - "},
    {210, "**ERROR** Object not initialized - "},
    {211, "**ERROR** Call to abstract method - "},
    {212, "**ERROR** Stream registration error - "},
    {213, "**ERROR** Collection index out of range - "},
    {214, "**ERROR** Collection overflow error - "},
    {215, "**ERROR** Arithmetic overflow error - "},
    {216, "**ERROR** General Protection fault - "},
}};

// The host file and the reason of the pending failure, taken from the
// platform at once, before another step can fail; empty when it knows none.
std::string pending_cause;

}  // namespace

namespace io_error_detail {
// 0 means that no failure is pending. Code outside this namespace can reach it, unlike
// pending_cause, so a change made elsewhere would not touch the cause.
int pending_io_error = 0;

void NoteFailure(int code) {
  // Replaces whatever was pending; code and cause are set together so that a report never pairs
  // one failure's number with another's reason.
  pending_io_error = code;
  pending_cause = platform::TakeFailureText(code);
}
}  // namespace io_error_detail

using io_error_detail::pending_io_error;

std::string_view IoErrorMessage(int code) {
  const auto row = std::find_if(kIoErrorMessages.begin(), kIoErrorMessages.end(),
                                [code](const IoErrorMessageRow& r) { return r.code == code; });
  // An unlisted code gives an empty view, not an error. The views point at string literals and
  // stay valid for the whole run.
  return row == kIoErrorMessages.end() ? std::string_view{} : row->text;
}

bool ReportIoError(std::string_view context) {
  const int code = pending_io_error;
  // The slot is emptied before anything is printed, and also when there is nothing to report, so
  // the next step starts without an old failure.
  pending_io_error = 0;
  const std::string cause = std::move(pending_cause);
  // A moved-from string has an unspecified value; clearing makes it surely empty.
  pending_cause.clear();
  if (code == 0) return false;
  const std::string_view message = IoErrorMessage(code);
  // Code 2 with the context "OPENING ALIENS.DAT" prints the "File not found" line, then the
  // indented context with a full stop. A code missing from the table, such as 7, prints the
  // context line alone.
  if (!message.empty()) platform::WriteLineUnchecked(message);
  // Whole: the game's path in it may be longer than a DOS text.
  platform::WriteLineUnchecked("  " + std::string(context) + ".");
  // The report above names the DOS file and a number; this the host file
  // and the system's reason.
  if (!cause.empty()) platform::Diagnose(platform::Severity::kError, cause);
  // True tells the caller that a step failed: StopOnFileError ends the process after it, while
  // SaveGameConfig just returns and lets the run go on.
  return true;
}

}  // namespace vaultrax
