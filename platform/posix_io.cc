#include "platform/posix_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/name_resolution.h"

namespace vaultrax::platform {

int OpenRetrying(const std::string& host_path, int flags, unsigned mode) {
  return RetryOnInterrupt([&] { return ::open(host_path.c_str(), flags, static_cast<mode_t>(mode)); });
}

namespace {

// Repeats step(done), which moves some of the bytes after the first done,
// until all size bytes are moved; 0, an errno value or kShortTransfer.
template <typename Step>
int TransferAll(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryOnInterrupt([&] { return step(done); });
    if (n < 0) return errno;
    if (n == 0) return kShortTransfer;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// An offset that off_t cannot carry is refused before the system sees it.
bool FitsOffset(std::uint64_t offset, std::size_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMax && size <= kMax - offset;
}

}  // namespace

int WriteAll(int descriptor, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return TransferAll(size, [&](std::size_t done) { return ::write(descriptor, bytes + done, size - done); });
}

int WriteAllAt(int descriptor, const void* data, std::size_t size, std::uint64_t offset) {
  if (!FitsOffset(offset, size)) return EFBIG;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return TransferAll(size, [&](std::size_t done) {
    return ::pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

int ReadAllAt(int descriptor, void* data, std::size_t size, std::uint64_t offset) {
  if (!FitsOffset(offset, size)) return kShortTransfer;
  auto* bytes = static_cast<std::uint8_t*>(data);
  return TransferAll(size, [&](std::size_t done) {
    return ::pread(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

int WriteAllGathered(int descriptor, std::span<const std::span<const std::uint8_t>> pieces) {
  // Few pieces: more than this is refused rather than split.
  constexpr std::size_t kMostPieces = 16;
  if (pieces.size() > kMostPieces) return EINVAL;
  std::array<iovec, kMostPieces> vectors{};
  std::size_t count = 0;
  for (const auto piece : pieces) {
    if (piece.empty()) continue;
    // writev only reads through iov_base.
    vectors[count++] = iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::writev(descriptor, vectors.data() + first, static_cast<int>(count - first)); });
    if (n < 0) return errno;
    if (n == 0) return kShortTransfer;
    // A short write: drop what went, start the next call where it stopped.
    auto left = static_cast<std::size_t>(n);
    while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    if (left > 0) {
      vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  return 0;
}

bool AppendOnlyOrImmutable(int descriptor) {
  int attributes = 0;
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &attributes) != 0) return false;
  return (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

std::uint64_t FileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

int ReadAllOf(int descriptor, std::size_t max_size, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return DosErrorFromErrno(errno, IoDirection::kRead);
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_size) return kDiskReadError;
  // One byte more than the size shows a file that grew in between.
  bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(descriptor, bytes.data() + done, bytes.size() - done); });
    if (n < 0) {
      bytes.clear();
      return DosErrorFromErrno(errno, IoDirection::kRead);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done == bytes.size()) {
      if (bytes.size() > max_size) {
        bytes.clear();
        return kDiskReadError;
      }
      bytes.resize(std::min(bytes.size() * 2, max_size + 1));
    }
  }
  bytes.resize(done);
  return kIoOk;
}

namespace {

// The host path to open dos_name by, and whether it is the program's
// spelling tried before any look (guessed): the rules pick that spelling
// wherever it exists, so an open that finds it needs no lookup. A name
// that needs creating is resolved first. false, with ENOENT in errno,
// where a listing read this run proves the name missing.
bool PathToOpen(const std::string& dos_name, int flags, std::string& host_path, bool& guessed) {
  const NameLook look = KnownDosName(dos_name, host_path);
  const bool creating = (flags & O_CREAT) != 0;
  guessed = look == NameLook::kUnknown && !creating && !host_path.empty();
  if (look == NameLook::kMissing && !creating) {
    errno = ENOENT;
    return false;
  }
  if (look == NameLook::kUnknown && !guessed) host_path = ResolveDosName(dos_name);
  return true;
}

int OpenFlags(int flags) { return flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY; }

// The file's type, and where the file system tells them with it, its
// append-only and immutable attributes: one call where fstat and an ioctl
// were two. Requests no time stamp, which a newer kernel would mark read.
bool LookAtOpened(int descriptor, OpenedStatus& status, bool& regular, bool& directory) {
  struct statx look {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &look) == 0 && (look.stx_mask & STATX_TYPE) != 0) {
    regular = S_ISREG(look.stx_mode);
    directory = S_ISDIR(look.stx_mode);
    constexpr std::uint64_t kAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    status.attributes_known = (look.stx_attributes_mask & kAttributes) == kAttributes;
    status.unchangeable = (look.stx_attributes & kAttributes) != 0;
    status.size_known = (look.stx_mask & STATX_SIZE) != 0;
    status.size = look.stx_size;
    return true;
  }
  struct stat old {};
  if (::fstat(descriptor, &old) != 0) return false;
  regular = S_ISREG(old.st_mode);
  directory = S_ISDIR(old.st_mode);
  status.size_known = true;
  status.size = static_cast<std::uint64_t>(old.st_size);
  return true;
}

}  // namespace

int OpenDosName(const std::string& dos_name, int flags, int& descriptor, OpenedStatus* status) {
  std::string host_path;
  bool guessed = false;
  if (!PathToOpen(dos_name, flags, host_path, guessed)) return DosErrorOfPath(ENOENT, host_path, IoDirection::kOther);
  // O_NONBLOCK keeps a FIFO or a device from holding up the open; on a
  // regular file it changes nothing.
  int opened = OpenRetrying(host_path, OpenFlags(flags), 0666);
  if (guessed && opened >= 0) NoteFoundDosName(dos_name, host_path);
  if ((flags & O_CREAT) != 0 && opened >= 0) NoteMadeHostName(host_path);
  if (guessed && opened < 0 && errno == ENOENT) {
    // Missing in the program's spelling: the listing tells whether another is there.
    std::string resolved;
    if (KnownDosName(dos_name, resolved, true) == NameLook::kUnknown) resolved = ResolveDosName(dos_name);
    if (resolved != host_path) {
      host_path = resolved;
      opened = OpenRetrying(host_path, OpenFlags(flags), 0666);
    } else {
      errno = ENOENT;
    }
  }
  if (opened < 0) {
    // A FIFO opened for writing with nobody reading it.
    if (errno == ENXIO) return kFileAccessDenied;
    return DosErrorOfPath(errno, host_path, IoDirection::kOther);
  }
  // Only a regular file, wherever a link leads: a FIFO would hang the
  // night, a device would swallow it.
  OpenedStatus seen;
  bool regular = false;
  bool directory = false;
  if (!LookAtOpened(opened, seen, regular, directory) || !regular) {
    ::close(opened);
    // A directory is told as an open for writing finds it, whatever the
    // open asked: the dry run looks without writing, and says the same.
    if (directory) NoteErrnoOnPath(EISDIR, kFileAccessDenied, host_path);
    return kFileAccessDenied;
  }
  if (status != nullptr) *status = seen;
  descriptor = opened;
  return kIoOk;
}

int CloseDescriptor(int& descriptor, IoDirection direction) {
  if (descriptor < 0) return kFileNotOpen;
  const int closing = descriptor;
  descriptor = -1;
  // The descriptor is gone even when close reports EINTR; a late write
  // failure (EIO, ENOSPC on a network file system) is still reported.
  if (::close(closing) != 0 && errno != EINTR) return DosErrorFromErrno(errno, direction);
  return kIoOk;
}

int DosErrorOfTransfer(int result, IoDirection direction) {
  if (result == kShortTransfer) {
    return direction == IoDirection::kRead ? kDiskReadError : kDiskWriteError;
  }
  return DosErrorFromErrno(result, direction);
}

int SyncDirectory(const std::string& directory, bool must_open) {
  const int descriptor = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return must_open ? DosErrorFromErrno(errno, IoDirection::kWrite) : kIoOk;
  int code = kIoOk;
  if (::fsync(descriptor) != 0 && errno != EINVAL) code = DosErrorFromErrno(errno, IoDirection::kWrite);
  ::close(descriptor);
  return code;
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
    // A directory listed this run is there.
    const bool directory_there = DirectoryListed(host_path) ||
                                 (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    const int code = directory_there ? kFileNotFound : kPathNotFound;
    NoteErrnoOnPath(ENOENT, code, host_path);
    return code;
  }
  const int code = DosErrorFromErrno(errno_value, direction);
  NoteErrnoOnPath(errno_value, code, host_path);
  return code;
}

}  // namespace vaultrax::platform
