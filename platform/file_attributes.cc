#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "platform/file.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {

bool AppendOnlyOrImmutable(const std::string& dos_name) {
  int descriptor = -1;
  if (OpenDosName(dos_name, O_RDONLY, descriptor) != kIoOk) return false;
  int attributes = 0;
  const bool known = ::ioctl(descriptor, FS_IOC_GETFLAGS, &attributes) == 0;
  CloseDescriptor(descriptor, IoDirection::kRead);
  return known && (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace vaultrax::platform
