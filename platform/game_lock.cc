#include "platform/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_io.h"

namespace vaultrax::platform {

LockResult LockGameFile(const std::string& dos_name) {
  int descriptor = -1;
  if (OpenDosName(dos_name, O_RDONLY, descriptor) != kIoOk) return LockResult::kNotTaken;
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockResult::kTaken;  // the descriptor is kept on purpose
  const bool held = errno == EWOULDBLOCK;
  ::close(descriptor);
  return held ? LockResult::kHeldElsewhere : LockResult::kNotTaken;
}

}  // namespace vaultrax::platform
