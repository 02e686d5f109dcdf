#include "platform/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vaultrax::platform {

int OpenRetrying(const std::string& host_path, int flags, unsigned mode) {
  int descriptor;
  do {
    descriptor = ::open(host_path.c_str(), flags, static_cast<mode_t>(mode));
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int WriteAll(int descriptor, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(descriptor, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kShortTransfer;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// An offset that off_t cannot carry is refused before the system sees it.
bool FitsOffset(std::uint64_t offset, std::size_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMax && size <= kMax - offset;
}

}  // namespace

int WriteAllAt(int descriptor, const void* data, std::size_t size, std::uint64_t offset) {
  if (!FitsOffset(offset, size)) return EFBIG;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kShortTransfer;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadAllAt(int descriptor, void* data, std::size_t size, std::uint64_t offset) {
  if (!FitsOffset(offset, size)) return kShortTransfer;
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kShortTransfer;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int DosErrorOfTransfer(int result, IoDirection direction) {
  if (result == kShortTransfer) {
    return direction == IoDirection::kRead ? kDiskReadError : kDiskWriteError;
  }
  return DosErrorFromErrno(result, direction);
}

std::string DirectoryOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

int DosErrorOfPath(int errno_value, const std::string& host_path, IoDirection direction) {
  if (errno_value == ENOENT) {
    struct stat status {};
    const std::string directory = DirectoryOf(host_path);
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return kPathNotFound;
    }
    return kFileNotFound;
  }
  return DosErrorFromErrno(errno_value, direction);
}

}  // namespace vaultrax::platform
