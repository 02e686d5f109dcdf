// VLTRAX.LOG in the current directory: code page 437 lines ended by CR LF,
// appended to by each logged run.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vaultrax {

inline constexpr const char* kActivityLogName = "VLTRAX.LOG";

// Opens the log at its end, creating it only when it does not exist.
// False when it can be neither opened nor created, after naming the host
// file and the reason on standard error.
bool OpenActivityLog();
// Every byte below 32 and 127 is written as "?". A failed line ends the run
// with its error number, the host file and the reason on standard error.
// printable: the caller knows the text holds no such byte.
void WriteLogLine(std::string_view text, bool printable = false);
// The same, but a failed line ends nothing: false, after naming the host
// file and the reason on standard error.
bool TryWriteLogLine(std::string_view text);
// Space for the night's lines, so that a full disk stops the run before
// the night's first write: "RESERVING SPACE, VLTRAX.LOG", the error number.
// most is the longest the lines can be; where that passes the file-size
// limit, exact() works out what they will be.
void ReserveLogSpace(std::uint64_t most, const std::function<std::uint64_t()>& exact);
// The closing empty line and the close; neither is checked.
void CloseActivityLog();

}  // namespace vaultrax
