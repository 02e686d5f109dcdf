/*
 * Reads an open descriptor's inode flags with one ioctl; where that query fails, the answer is
 * false.
 */
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "platform/posix_io.h"

namespace vaultrax::platform {

bool AppendOnlyOrImmutable(int descriptor) {
  int attributes = 0;
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &attributes) != 0) return false;
  return (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace vaultrax::platform
