#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

// The journal is only durable once its directory is: one that cannot be
// opened for the flush is a failure.
int SyncDirectoryOf(const std::string& host_path) { return SyncDirectory(DirectoryOf(host_path), true); }

// The largest file this process may write (RLIMIT_FSIZE). A reservation
// does not meet the limit, so it is looked at here.
std::uint64_t FileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

int Reserve(int descriptor, std::uint64_t offset, std::uint64_t length) {
  if (descriptor < 0) return kFileNotOpen;
  if (length == 0) return kIoOk;
  if (offset + length > FileSizeLimit()) return DosErrorFromErrno(EFBIG, IoDirection::kWrite);
  int result;
  do {
    result = ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return kIoOk;
  return DosErrorFromErrno(errno, IoDirection::kWrite);
}

}  // namespace

int PublishFile(const std::string& temp_name, const std::string& dos_name,
                std::span<const std::span<const std::uint8_t>> pieces) {
  const std::string temp_path = ResolveDosName(temp_name);
  const std::string host_path = ResolveDosName(dos_name);
  const int descriptor = OpenRetrying(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (descriptor < 0) return DosErrorOfPath(errno, temp_path, IoDirection::kWrite);
  int code = kIoOk;
  const int written = WriteAllGathered(descriptor, pieces);
  if (written != 0) code = DosErrorOfTransfer(written, IoDirection::kWrite);
  if (code == kIoOk && ::fsync(descriptor) != 0) code = DosErrorFromErrno(errno, IoDirection::kWrite);
  if (::close(descriptor) != 0 && code == kIoOk && errno != EINTR) code = DosErrorFromErrno(errno, IoDirection::kWrite);
  if (code == kIoOk && ::rename(temp_path.c_str(), host_path.c_str()) != 0) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  if (code != kIoOk) {
    ::unlink(temp_path.c_str());
    return code;
  }
  return SyncDirectoryOf(host_path);
}

int RemoveFileDurably(const std::string& dos_name) {
  const std::string host_path = ResolveDosName(dos_name);
  if (::unlink(host_path.c_str()) != 0) return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
  return SyncDirectoryOf(host_path);
}

int ReadWholeFile(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) {
  int descriptor = -1;
  const int code = OpenDosName(dos_name, O_RDONLY, descriptor);
  if (code != kIoOk) return code;
  bytes.clear();
  std::uint8_t chunk[65536];
  int result = kIoOk;
  for (;;) {
    const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = DosErrorFromErrno(errno, IoDirection::kRead);
      break;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > max_size) {
      result = kDiskReadError;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(descriptor);
  return result;
}

int SyncRecordFile(RecordFile& file) {
  if (file.descriptor < 0) return kFileNotOpen;
  if (::fsync(file.descriptor) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

int TruncateRecordFile(RecordFile& file, std::uint64_t length) {
  if (file.descriptor < 0) return kFileNotOpen;
  int result;
  do {
    result = ::ftruncate(file.descriptor, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

int ReserveSpace(RecordFile& file, std::uint64_t offset, std::uint64_t length) {
  return Reserve(file.descriptor, offset, length);
}

int CheckWritableUpTo(RecordFile& file, std::uint64_t end) {
  if (file.descriptor < 0) return kFileNotOpen;
  return end > FileSizeLimit() ? DosErrorFromErrno(EFBIG, IoDirection::kWrite) : kIoOk;
}

int ReserveTextSpace(TextAppender& appender, std::uint64_t length) {
  if (appender.descriptor < 0) return kFileNotOpen;
  const off_t end = ::lseek(appender.descriptor, 0, SEEK_END);
  if (end < 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  return Reserve(appender.descriptor, static_cast<std::uint64_t>(end), length);
}

}  // namespace vaultrax::platform
