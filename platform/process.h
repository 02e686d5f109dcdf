// The one way out of the process.
#pragma once

#include <string_view>

namespace vaultrax::platform {

// Registers a step that runs when the process ends, on every path.
void AtProcessEnd(void (*step)());

// Ends the process with the exit code; the registered steps run.
[[noreturn]] void StopProcess(int exit_code);

// Writes one notice line to standard error, as an error (Diagnose, which
// puts "vaultrax: " before it), then ends the process with the exit code.
[[noreturn]] void StopWithNotice(std::string_view notice, int exit_code);

}  // namespace vaultrax::platform
