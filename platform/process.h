// The one way out of the process.
#pragma once

#include <string_view>

namespace vaultrax::platform {

// Registers a step that runs when the process ends, on every path.
void AtProcessEnd(void (*step)());

// Ends the process with the exit code; the registered steps run.
[[noreturn]] void StopProcess(int exit_code);
// For a step that runs at the end: the code StopProcess was given.
int EndingExitCode();

// Writes one notice line to standard error, as an error (DiagnoseLine), then
// ends the process with the exit code.
[[noreturn]] void StopWithNotice(std::string_view notice, int exit_code);

}  // namespace vaultrax::platform
