/*
 * Checks the translation of an errno and a direction through its public entry, one table row for
 * each pair, so a new mapping is covered by adding a row.
 */
#include "platform/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vaultrax {
namespace {

TEST(DosErrorTest, MapsEveryErrnoOfTheTable) {
  struct Case {
    int errno_value;
    IoDirection direction;
    int expected;
  };
  // EIO is the one errno whose number depends on the direction, so it has a row for each of the
  // three. The last three rows hold errnos that the switch has no case for and pin its default,
  // kHardwareFailure.
  const Case cases[] = {
      {ENOENT, IoDirection::kOther, kFileNotFound},
      {ENOTDIR, IoDirection::kOther, kPathNotFound},
      {ENAMETOOLONG, IoDirection::kOther, kPathNotFound},
      {EMFILE, IoDirection::kOther, kTooManyOpenFiles},
      {ENFILE, IoDirection::kOther, kTooManyOpenFiles},
      {EACCES, IoDirection::kOther, kFileAccessDenied},
      {EPERM, IoDirection::kOther, kFileAccessDenied},
      {EISDIR, IoDirection::kOther, kFileAccessDenied},
      {ETXTBSY, IoDirection::kOther, kFileAccessDenied},
      {EBADF, IoDirection::kRead, kInvalidFileHandle},
      {ENOSPC, IoDirection::kWrite, kDiskWriteError},
      {EFBIG, IoDirection::kWrite, kDiskWriteError},
      {EDQUOT, IoDirection::kWrite, kDiskWriteError},
      {EROFS, IoDirection::kOther, kDiskWriteProtected},
      {EIO, IoDirection::kRead, kDeviceReadFault},
      {EIO, IoDirection::kWrite, kDeviceWriteFault},
      {EIO, IoDirection::kOther, kHardwareFailure},
      {EINVAL, IoDirection::kWrite, kHardwareFailure},
      {ELOOP, IoDirection::kOther, kHardwareFailure},
      {ENXIO, IoDirection::kRead, kHardwareFailure},
  };
  for (const Case& c : cases) {
    // EXPECT, not ASSERT: a mismatch in one row still lets the later rows run.
    EXPECT_EQ(DosErrorFromErrno(c.errno_value, c.direction), c.expected)
        << "errno " << c.errno_value << " direction " << static_cast<int>(c.direction);
  }
}

}  // namespace
}  // namespace vaultrax
