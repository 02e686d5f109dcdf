// File error reporting: a failing file step leaves its error number
// pending; ReportIoError takes it, prints the two-line report and tells the
// caller whether the step failed.
#pragma once

#include <string_view>

namespace vaultrax {

namespace io_error_detail {
// The pending code, 0 for none; kept here so that the checks of every file
// step inline.
extern int pending_io_error;
void NoteFailure(int code);
}  // namespace io_error_detail

// Records the outcome of a file step: a failure replaces any pending code
// (and takes the platform's cause of it), success leaves it as it is.
inline void NoteIoResult(int code) {
  if (code != 0) [[unlikely]] io_error_detail::NoteFailure(code);
}

// Takes and clears the pending code. With none, prints nothing and returns
// false; otherwise prints the message of the code (when it has one), then
// two blanks, the context and a full stop, and returns true. Beside that
// report on the console, standard error gets "vaultrax: HOST-PATH: REASON"
// when the platform knows the failure's cause.
bool ReportIoError(std::string_view context);

// Whether a failure is pending, without taking it: lets a caller on a hot
// path build its context only for a failure.
inline bool IoErrorPending() { return io_error_detail::pending_io_error != 0; }

// The report text of a code, or an empty view when the code has none.
std::string_view IoErrorMessage(int code);

}  // namespace vaultrax
