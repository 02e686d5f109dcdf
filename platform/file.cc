// Record files.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

bool read_only_opens = false;

int OpenRecordFile(const std::string& dos_name, int flags, RecordFile& file) {
  const int code = OpenDosName(dos_name, flags | (read_only_opens ? O_RDONLY : O_RDWR), file.descriptor);
  file.position = 0;
  file.appending = (flags & O_APPEND) != 0;
  return code;
}

// /dev/null reads as an empty file and its length is 0.
int OpenEmptyStandIn(const std::string& dos_name, RecordFile& file) {
  const std::string host_path = ResolveDosName(dos_name);
  struct stat status {};
  const std::string directory = DirectoryOf(host_path);
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kPathNotFound;
  file.position = 0;
  file.descriptor = OpenRetrying("/dev/null", O_RDONLY | O_CLOEXEC);
  if (file.descriptor < 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  return kIoOk;
}

int SetAppending(int descriptor, bool appending) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  const int wanted = appending ? (flags | O_APPEND) : (flags & ~O_APPEND);
  if (::fcntl(descriptor, F_SETFL, wanted) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

}  // namespace

void SetReadOnlyOpens(bool read_only) { read_only_opens = read_only; }

int OpenReadWrite(const std::string& dos_name, RecordFile& file) {
  return OpenRecordFile(dos_name, 0, file);
}

int OpenReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  return OpenRecordFile(dos_name, O_APPEND, file);
}

int CreateReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  if (read_only_opens) return OpenEmptyStandIn(dos_name, file);
  // Called for a file found missing; O_TRUNC would only ever endanger one
  // that appeared in between.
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
  // Not fstat: on newer kernels a file whose times were read takes a fine-grained
  // time stamp, and an inode update, at its next write. Transfers name their
  // offsets, so moving the descriptor's own offset disturbs none of them.
  const off_t end = ::lseek(file.descriptor, 0, SEEK_END);
  if (end < 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  length = static_cast<std::uint64_t>(end);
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

}  // namespace vaultrax::platform
