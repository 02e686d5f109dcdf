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
// and each directory listed once (a name another program makes meanwhile is
// not seen, as it would not be a moment later; the game's lock keeps other
// nights out); false forgets all and looks every time. A name the run
// itself takes away (unlink, or the source of a rename) is forgotten, and
// one it makes is added, so that later lookups find what is there.
void RememberLookups(bool on);
void ForgetHostName(const std::string& host_path);

enum class NameLook {
  kUnknown,  // only a look at the disk can tell
  kFound,    // a listing read this run holds it: host_path its spelling
  kMissing,  // a listing read this run holds no spelling of it
};
// What the run knows of a name in the fixed directory (or, for a bare name,
// the current one) without a system call; with list, the directory is
// listed first where it has not been. Where kUnknown, host_path is the
// spelling to try first (the program's, which the rules pick wherever it
// exists), or empty where only ResolveDosName can tell.
NameLook KnownDosName(const std::string& dos_name, std::string& host_path, bool list = false);
// dos_name's spelling host_path was found by a look that succeeded in it
// (an open, a stat): no later lookup looks again.
void NoteFoundDosName(const std::string& dos_name, const std::string& host_path);
// A name the run made (a file created, a rename's target): the listing of
// its directory, where read, holds it from now on.
void NoteMadeHostName(const std::string& host_path);
// Whether a listing of host_path's directory was read this run: the
// directory is there, so a name missing in it is a missing file.
bool DirectoryListed(const std::string& host_path);

}  // namespace vaultrax::platform
