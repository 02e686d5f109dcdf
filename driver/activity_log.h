// VLTRAX.LOG in the current directory: code page 437 lines ended by CR LF,
// appended to by each logged run.
#pragma once

#include <string_view>

namespace vaultrax {

inline constexpr const char* kActivityLogName = "VLTRAX.LOG";

// Opens the log at its end, creating it only when it does not exist.
// False when it can be neither opened nor created.
bool OpenActivityLog();
// A failed line ends the run with its error number.
void WriteLogLine(std::string_view text);
// The closing empty line and the close; neither is checked.
void CloseActivityLog();

}  // namespace vaultrax
