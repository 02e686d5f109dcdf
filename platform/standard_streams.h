// The process's standard output and standard error, as raw descriptors.
#pragma once

#include <string_view>

namespace vaultrax::platform {

bool StandardOutputIsTerminal();
// Writes every byte: kIoOk, kFileNotOpen when standard output is not open,
// otherwise kDiskWriteError.
int WriteStandardOutput(std::string_view bytes);
void WriteStandardErrorUnchecked(std::string_view bytes);

}  // namespace vaultrax::platform
