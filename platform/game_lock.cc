#include "platform/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {

LockResult LockGameFile(const std::string& dos_name) {
  const int descriptor =
      OpenRetrying(ResolveDosName(dos_name), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return LockResult::kNotTaken;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return LockResult::kNotTaken;
  }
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
