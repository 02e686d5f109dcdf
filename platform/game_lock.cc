#include "platform/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

// The descriptors behind the locks, by the name they were taken under.
std::map<std::string, int> held;

int Flock(int descriptor, int operation) {
  return RetryOnInterrupt([&] { return ::flock(descriptor, operation); });
}

// An OFD query sees the locks of every other process, and none of ours.
bool RecordLocked(int descriptor) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
  if (::fcntl(descriptor, F_OFD_GETLK, &query) != 0) return false;
  return query.l_type != F_UNLCK;
}

}  // namespace

LockResult LockFile(const std::string& dos_name) {
  int descriptor = -1;
  // A dry run's own file, which the disk has not, or not as the run sees
  // it: its directory stands in, held as the lock would be.
  if (CurrentFileChanges().MadeByRun(dos_name)) {
    const int stand_in = OpenRetrying(DirectoryOf(ResolveDosName(dos_name)), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return stand_in < 0 ? LockResult::kNotTaken : LockResult::kTaken;
  }
  if (OpenDosName(dos_name, O_RDONLY, descriptor) != kIoOk) return LockResult::kNotTaken;
  if (Flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const bool elsewhere = errno == EWOULDBLOCK;
    CloseDescriptor(descriptor, IoDirection::kRead);
    return elsewhere ? LockResult::kHeldElsewhere : LockResult::kNotTaken;
  }
  if (RecordLocked(descriptor)) {
    CloseDescriptor(descriptor, IoDirection::kRead);
    return LockResult::kRecordLockedElsewhere;
  }
  held[dos_name] = descriptor;  // kept on purpose
  return LockResult::kTaken;
}

bool LockedFileStillNamed(const std::string& dos_name) {
  const auto lock = held.find(dos_name);
  if (lock == held.end()) return true;
  struct stat locked {};
  struct stat named {};
  if (::fstat(lock->second, &locked) != 0) return false;
  if (::stat(ResolveDosName(dos_name).c_str(), &named) != 0) return false;
  return locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

}  // namespace vaultrax::platform
