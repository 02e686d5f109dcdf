// Record files and the safe replacement of a whole file.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

int OpenRecordFile(const std::string& dos_name, int flags, RecordFile& file) {
  const int code = OpenDosName(dos_name, flags | O_RDWR, file.descriptor);
  file.position = 0;
  file.appending = (flags & O_APPEND) != 0;
  return code;
}

int SetAppending(int descriptor, bool appending) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  const int wanted = appending ? (flags | O_APPEND) : (flags & ~O_APPEND);
  if (::fcntl(descriptor, F_SETFL, wanted) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

}  // namespace

int OpenReadWrite(const std::string& dos_name, RecordFile& file) {
  return OpenRecordFile(dos_name, 0, file);
}

int CreateReadWrite(const std::string& dos_name, RecordFile& file) {
  // Called for a file found missing; O_TRUNC would only ever endanger one
  // that appeared in between.
  return OpenRecordFile(dos_name, O_CREAT, file);
}

int OpenReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  return OpenRecordFile(dos_name, O_APPEND, file);
}

int CreateReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  return OpenRecordFile(dos_name, O_APPEND | O_CREAT, file);
}

int AppendExact(RecordFile& file, std::span<const std::uint8_t> bytes, bool over_tail) {
  if (file.descriptor < 0) return kFileNotOpen;
  if (!file.appending) return WriteExact(file, bytes);
  if (!over_tail) {
    const int result = WriteAll(file.descriptor, bytes.data(), bytes.size());
    if (result != 0) return DosErrorOfTransfer(result, IoDirection::kWrite);
    file.position += bytes.size();
    return kIoOk;
  }
  // Linux places even a pwrite at the end of an O_APPEND file, so the flag
  // is off for the one write over a partial tail.
  int code = SetAppending(file.descriptor, false);
  if (code != kIoOk) return code;
  code = WriteExact(file, bytes);
  const int restored = SetAppending(file.descriptor, true);
  return code != kIoOk ? code : restored;
}

int SeekTo(RecordFile& file, std::uint64_t offset) {
  if (file.descriptor < 0) return kFileNotOpen;
  file.position = offset;
  return kIoOk;
}

int ReadExact(RecordFile& file, std::span<std::uint8_t> bytes) {
  if (file.descriptor < 0) return kFileNotOpen;
  const int result = ReadAllAt(file.descriptor, bytes.data(), bytes.size(), file.position);
  if (result != 0) return DosErrorOfTransfer(result, IoDirection::kRead);
  file.position += bytes.size();
  return kIoOk;
}

int WriteExact(RecordFile& file, std::span<const std::uint8_t> bytes) {
  if (file.descriptor < 0) return kFileNotOpen;
  const int result = WriteAllAt(file.descriptor, bytes.data(), bytes.size(), file.position);
  if (result != 0) return DosErrorOfTransfer(result, IoDirection::kWrite);
  file.position += bytes.size();
  return kIoOk;
}

int QueryLength(RecordFile& file, std::uint64_t& length) {
  if (file.descriptor < 0) return kFileNotOpen;
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  length = static_cast<std::uint64_t>(status.st_size);
  return kIoOk;
}

int QuerySettledLength(RecordFile& file, std::size_t record_size, std::uint64_t& length, bool& partial) {
  constexpr int kLooks = 3;
  constexpr timespec kPause{0, 1000000};  // a millisecond: far longer than any one write takes
  partial = false;
  int code = QueryLength(file, length);
  for (int look = 0; code == kIoOk && length % record_size != 0; ++look) {
    // A length that keeps moving belongs to a writer at work: its records
    // are whole by the time ours lands after them.
    if (look == kLooks) return kIoOk;
    ::nanosleep(&kPause, nullptr);
    std::uint64_t again = 0;
    code = QueryLength(file, again);
    if (code == kIoOk && again == length) {
      partial = true;
      return kIoOk;
    }
    length = again;
  }
  return code;
}

int CloseFile(RecordFile& file) {
  file.position = 0;
  file.appending = false;
  return CloseDescriptor(file.descriptor, IoDirection::kWrite);
}

namespace {

// Runs after the rename, when the new contents are in place whatever it
// finds: a directory that cannot be opened, or a file system that cannot
// sync one (EINVAL), leaves nothing to do; a failed sync is reported.
int SyncDirectory(const std::string& directory) {
  const int descriptor = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return kIoOk;
  int code = kIoOk;
  if (::fsync(descriptor) != 0 && errno != EINVAL) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  ::close(descriptor);
  return code;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

int ReplaceFileContents(const std::string& dos_name, std::span<const std::uint8_t> bytes) {
  const std::string host_path = ResolveDosName(dos_name);
  const std::string directory = DirectoryOf(host_path);

  struct stat old_status {};
  const bool old_exists = ::stat(host_path.c_str(), &old_status) == 0;
  if (!old_exists && errno != ENOENT) return DosErrorOfPath(errno, host_path, IoDirection::kOther);
  if (old_exists && S_ISDIR(old_status.st_mode)) return kFileAccessDenied;
  const mode_t mode = old_exists ? (old_status.st_mode & 07777) : (0666 & ~CurrentUmask());

  const std::size_t slash = host_path.find_last_of('/');
  const std::string base = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
  const std::string temp_template = prefix + "." + base + ".XXXXXX";
  std::vector<char> temp_name(temp_template.begin(), temp_template.end());
  temp_name.push_back('\0');

  const int descriptor = ::mkstemp(temp_name.data());
  if (descriptor < 0) return DosErrorOfPath(errno, host_path, IoDirection::kWrite);

  int code = kIoOk;
  const int written = WriteAll(descriptor, bytes.data(), bytes.size());
  if (written != 0) code = DosErrorOfTransfer(written, IoDirection::kWrite);
  if (code == kIoOk && ::fsync(descriptor) != 0) code = DosErrorFromErrno(errno, IoDirection::kWrite);
  // The owner before the mode, as a change of owner may clear set-id bits.
  // Only the superuser may give a file away, so a refusal is ignored.
  if (code == kIoOk && old_exists) {
    [[maybe_unused]] const int ignored = ::fchown(descriptor, old_status.st_uid, old_status.st_gid);
  }
  if (code == kIoOk && ::fchmod(descriptor, mode) != 0) {
    code = DosErrorFromErrno(errno, IoDirection::kOther);
  }
  if (::close(descriptor) != 0 && code == kIoOk && errno != EINTR) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  if (code == kIoOk && ::rename(temp_name.data(), host_path.c_str()) != 0) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  if (code != kIoOk) {
    ::unlink(temp_name.data());
    return code;
  }
  return SyncDirectory(directory);
}

}  // namespace vaultrax::platform
