// The one way out of the process.
#pragma once

#include <string_view>

namespace vaultrax::platform {

// Registers a step that runs when the process ends, on every path.
void AtProcessEnd(void (*step)());

// A step that runs once, at the first StopProcess, while everything the run
// holds is still open (the undo of a night that failed); a stop inside it
// ends the process with the status the step was given. Null removes it.
void BeforeStopping(void (*step)(int exit_code));
// Registers a step that runs at the first StopProcess, with its exit code,
// before the step above and while everything the run holds is alive; a stop
// inside it goes on to the step above with its own status.
void AtStop(void (*step)(int exit_code));

// Ends the process with the exit code; the registered steps run.
[[noreturn]] void StopProcess(int exit_code);

// Writes one notice line to standard error, as an error (Diagnose, which
// puts "vaultrax: " before it), then ends the process with the exit code.
[[noreturn]] void StopWithNotice(std::string_view notice, int exit_code);

}  // namespace vaultrax::platform
