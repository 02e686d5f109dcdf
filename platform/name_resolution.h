// The directory of a run's files, resolved once rather than for every file.
#pragma once

#include <string>

namespace vaultrax::platform {

// Resolves dos_directory (a DOS-style directory, ending in "\" or "/") once;
// every later ResolveDosName of a name inside it starts from that result, so
// the directory's components are looked up once per run, not once per file.
// An empty text forgets the directory. typed_directory, where given, is the
// same text in the case the operator typed it (see ResolveFrom).
void FixResolvedDirectory(const std::string& dos_directory, const std::string& typed_directory = {});

// From RememberLookups(true) to the run's end each name is looked up once
// and each directory listed once (a name another program makes meanwhile in
// another case is not seen, as it would not be a moment later); false
// forgets all and looks every time. A name the run itself takes away
// (unlink, or the source of a rename) is forgotten, so that no later lookup
// finds it.
void RememberLookups(bool on);
void ForgetHostName(const std::string& host_path);

}  // namespace vaultrax::platform
