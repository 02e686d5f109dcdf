// File error reporting: a failing file step leaves its error number
// pending; ReportIoError takes it, prints the two-line report and tells the
// caller whether the step failed.
#pragma once

#include <string_view>

namespace vaultrax {

// Records the outcome of a file step: a failure replaces any pending code
// (and takes the platform's cause of it), success leaves it as it is.
void NoteIoResult(int code);

// Takes and clears the pending code. With none, prints nothing and returns
// false; otherwise prints the message of the code (when it has one), then
// two blanks, the context and a full stop, and returns true. Beside that
// report on the console, standard error gets "vaultrax: HOST-PATH: REASON"
// when the platform knows the failure's cause.
bool ReportIoError(std::string_view context);

// Whether a failure is pending, without taking it: lets a caller on a hot
// path build its context only for a failure.
bool IoErrorPending();

// The report text of a code, or an empty view when the code has none.
std::string_view IoErrorMessage(int code);

}  // namespace vaultrax
