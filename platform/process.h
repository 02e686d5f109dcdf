// The one way out of the process.
#pragma once

#include <string_view>

namespace vaultrax::platform {

// Registers a step that runs when the process ends, on every path.
void AtProcessEnd(void (*step)());

// Registers a step that runs at the first StopProcess, with its exit code,
// before the process ends and while everything the run holds is alive.
void AtStop(void (*step)(int exit_code));

// Ends the process with the exit code; the registered steps run.
[[noreturn]] void StopProcess(int exit_code);

// Writes one notice line to standard error, as an error (DiagnoseLine), then
// ends the process with the exit code.
[[noreturn]] void StopWithNotice(std::string_view notice, int exit_code);

}  // namespace vaultrax::platform
