#include "platform/dos_error.h"

#include <cerrno>

#include "platform/failure_cause.h"

namespace vaultrax {
namespace {

int DosErrorOf(int errno_value, IoDirection direction) {
  switch (errno_value) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:  // a path longer than the system allows
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kFileAccessDenied;
    case EBADF:
      return kInvalidFileHandle;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskWriteError;
    case EROFS:
      return kDiskWriteProtected;
    case EIO:
      if (direction == IoDirection::kRead) return kDeviceReadFault;
      if (direction == IoDirection::kWrite) return kDeviceWriteFault;
      return kHardwareFailure;
    default:
      return kHardwareFailure;
  }
}

}  // namespace

int DosErrorFromErrno(int errno_value, IoDirection direction) {
  const int code = DosErrorOf(errno_value, direction);
  // Kept for the diagnostic, which tells the errno and not the number.
  platform::NoteErrno(errno_value, code);
  return code;
}

}  // namespace vaultrax
