// One night at a time: an exclusive flock on one of the game's own files.
#pragma once

#include <string>

namespace vaultrax::platform {

enum class LockResult {
  kTaken,          // held until the process ends
  kHeldElsewhere,  // another process holds it
  kNotTaken,       // the file cannot be opened or is no regular file
};

// Opens the file read-only and takes an exclusive flock without waiting.
// The descriptor stays open, and the lock held, until the process ends. A
// flock does not meet the POSIX record locks another program may take.
LockResult LockGameFile(const std::string& dos_name);

}  // namespace vaultrax::platform
