// One night at a time: exclusive flocks on the game's own files, held until
// the process ends, and the checks that keep them meaningful.
#pragma once

#include <string>

namespace vaultrax::platform {

enum class LockResult {
  kTaken,                 // held until the process ends
  kHeldElsewhere,         // another process holds the flock
  kRecordLockedElsewhere, // another process holds a POSIX or OFD lock on the file
  kNotTaken,              // the file cannot be opened or is no regular file
};

// Opens the file read-only and takes an exclusive flock without waiting.
// On a local file system a flock and the POSIX record locks an emulator may
// map DOS locking to do not meet, so those are looked for as well.
LockResult LockFile(const std::string& dos_name);
// False once the name leads to another file than the one this process
// locked (renamed over, removed); true when it locked none under that name.
bool LockedFileStillNamed(const std::string& dos_name);

}  // namespace vaultrax::platform
