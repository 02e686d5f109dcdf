// The command line as a DOS command tail: the argument words joined with
// one blank, then split on every character of code 32 or less, no quoting.
#pragma once

#include <string>
#include <vector>

namespace vaultrax::platform {

void SetCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& CommandLineWords();

// Pure splitting, exposed for tests.
std::vector<std::string> SplitCommandTail(const std::vector<std::string>& arguments);

}  // namespace vaultrax::platform
