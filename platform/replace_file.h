// The whole-file replacement behind ReplaceFileContents (platform/file.h),
// with the choice of temporary file open to tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vaultrax::platform {

enum class TemporaryFile {
  kUnnamedFirst,  // O_TMPFILE where the file system has it, else a named one
  kNamedOnly,     // mkstemp, as on a file system without O_TMPFILE
};

int ReplaceFileContentsWith(const std::string& dos_name, std::span<const std::uint8_t> bytes,
                            TemporaryFile temporary);

// A temporary file of the replacement of the file named base: "." + base +
// "." + six letters or digits.
bool IsTemporaryName(std::string_view entry, std::string_view base);

}  // namespace vaultrax::platform
