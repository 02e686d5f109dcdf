// The directory of a run's files, resolved once rather than for every file.
#pragma once

#include <string>

namespace vaultrax::platform {

// Resolves dos_directory (a DOS-style directory, ending in "\" or "/") once;
// every later ResolveDosName of a name inside it starts from that result, so
// the directory's components are looked up once per run, not once per file.
// An empty text forgets the directory.
void FixResolvedDirectory(const std::string& dos_directory);

}  // namespace vaultrax::platform
