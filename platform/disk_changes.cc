// The disk itself: every change goes to the operating system at once.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/name_resolution.h"
#include "platform/posix_io.h"
#include "platform/signals.h"

namespace vaultrax::platform {
namespace {

int SetAppending(int descriptor, bool appending) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  const int wanted = appending ? (flags | O_APPEND) : (flags & ~O_APPEND);
  if (::fcntl(descriptor, F_SETFL, wanted) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

int WriteInPlace(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!file_detail::FirstCallFits(offset, bytes.size())) {
    const int result = WriteAllAt(descriptor, bytes.data(), bytes.size(), offset);
    return result == 0 ? kIoOk : DosErrorOfTransfer(result, IoDirection::kWrite);
  }
  return file_detail::WriteWholeAt(descriptor, offset, bytes);
}

int ReadInPlace(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  if (!file_detail::FirstCallFits(offset, bytes.size())) {
    const int result = ReadAllAt(descriptor, bytes.data(), bytes.size(), offset);
    return result == 0 ? kIoOk : DosErrorOfTransfer(result, IoDirection::kRead);
  }
  return file_detail::ReadWholeAt(descriptor, offset, bytes);
}

// Zeros from the file's end up to size, as blocks of its own: fallocate
// where the file system has it, written out where not.
int ZeroFill(int descriptor, std::uint64_t size) {
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  if (end < 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  if (static_cast<std::uint64_t>(end) >= size) return kIoOk;
  const std::uint64_t length = size - static_cast<std::uint64_t>(end);
  if (RetryOnInterrupt([&] { return ::fallocate(descriptor, 0, end, static_cast<off_t>(length)); }) == 0) return kIoOk;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return DosErrorFromErrno(errno, IoDirection::kWrite);
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  for (std::uint64_t at = static_cast<std::uint64_t>(end); at < size;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
    const int result = WriteAllAt(descriptor, zeros.data(), piece, at);
    if (result != 0) return DosErrorOfTransfer(result, IoDirection::kWrite);
    at += piece;
  }
  return kIoOk;
}

// The journal is only durable once its directory is: one that cannot be
// opened for the flush is a failure.
int SyncDirectoryOf(const std::string& host_path) { return SyncDirectory(DirectoryOf(host_path), true); }

int WhyTemporaryStays(const std::string& temp_path) {
  struct statx parent {};
  if (::statx(AT_FDCWD, DirectoryOf(temp_path).c_str(), 0, STATX_BASIC_STATS, &parent) == 0 &&
      (parent.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return EPERM;
  }
  const int why = WhyNameStays(temp_path);
  return why == ENOENT || why == EISDIR ? 0 : why;  // a directory in the way: the open itself says so
}

class DiskFileChanges final : public FileChanges {
 public:
  int Open(const std::string& dos_name, int flags, RecordFile& file) override {
    // An open of the watched file would break the run's own lease.
    EndAppendWatch();
    file.position = 0;
    file.appending = (flags & O_APPEND) != 0;
    OpenedStatus status;
    const int code = OpenDosName(dos_name, flags, file.handle, &status);
    if (code == kIoOk) KeepLook(file.handle, status);
    // Only the disk chosen for the run hands out its descriptor: file
    // changes around it (a watcher's) see every call.
    file.direct = code == kIoOk && current_file_changes == this ? file.handle : -1;
    return code;
  }

  int ReadAt(RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    return ReadInPlace(file.handle, offset, bytes);
  }

  int WriteAt(RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (!file.appending) return WriteInPlace(file.handle, offset, bytes);
    if (file.handle == watched_) end_known_ = false;
    // Linux places even a pwrite at the end of an O_APPEND file, so the
    // flag is off for this one write.
    int code = SetAppending(file.handle, false);
    if (code != kIoOk) return code;
    code = WriteInPlace(file.handle, offset, bytes);
    const int restored = SetAppending(file.handle, true);
    return code != kIoOk ? code : restored;
  }

  // One write, never continued: the rest of a short one would land after
  // whatever another program appended meanwhile, off a record boundary.
  int Append(RecordFile& file, std::span<const std::uint8_t> bytes) override {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(file.handle, bytes.data(), bytes.size()); });
    if (n < 0) {
      if (file.handle == watched_) end_known_ = false;
      return DosErrorFromErrno(errno, IoDirection::kWrite);
    }
    if (file.handle == watched_) end_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n) == bytes.size() ? kIoOk : DosErrorOfTransfer(kShortTransfer, IoDirection::kWrite);
  }

  // The descriptor's offset: an O_APPEND write leaves it at the end of
  // what it wrote, and transfers that name their offsets do not move it.
  // Under an unbroken lease no other program has opened the file since the
  // last end was asked, so nothing but the run's own appends has moved it.
  // A break is noticed, by its signal, before the write that follows it
  // returns to the run: the end after an append that saw no break is known.
  bool AppendedEnd(RecordFile& file, std::uint64_t& end) override {
    const bool watched = file.handle == watched_;
    if (watched && end_known_ && LeaseBreaksNoticed() == breaks_at_) {
      end = end_;
      return true;
    }
    const off_t at = ::lseek(file.handle, 0, SEEK_CUR);
    if (at < 0) return false;
    end = static_cast<std::uint64_t>(at);
    if (watched) {
      if (LeaseBreaksNoticed() == breaks_at_) {
        end_known_ = true;
        end_ = end;
      } else {
        EndAppendWatch();
      }
    }
    return true;
  }

  int AppendLocated(RecordFile& file, std::span<const std::uint8_t> bytes, std::uint64_t& end) override {
    const int code = Append(file, bytes);
    if (code != kIoOk || !AppendedEnd(file, end)) end = 0;
    return code;
  }

  bool WatchAppends(RecordFile& file) override {
    EndAppendWatch();
    if (file.handle < 0 || !file.appending || !WatchLeaseBreaks(file.handle)) return false;
    breaks_at_ = LeaseBreaksNoticed();
    // Whatever keeps the lease from being had (another descriptor of the
    // file, leases off, a file system without them, another user's file)
    // only means that the ends are asked.
    if (::fcntl(file.handle, F_SETSIG, 0) != 0 || ::fcntl(file.handle, F_SETLEASE, F_WRLCK) != 0) {
      WatchLeaseBreaks(-1);
      return false;
    }
    watched_ = file.handle;
    end_known_ = false;
    // Its appends keep the end: each goes through Append.
    file.direct = -1;
    return true;
  }

  void EndAppendWatch() override {
    if (watched_ < 0) return;
    WatchLeaseBreaks(-1);
    ::fcntl(watched_, F_SETLEASE, F_UNLCK);
    watched_ = -1;
    end_known_ = false;
  }

  int Length(RecordFile& file, std::uint64_t& length) override {
    // Not fstat: on newer kernels a file whose times were read takes a
    // fine-grained time stamp, and an inode update, at its next write.
    // Transfers name their offsets, so the descriptor's own offset is free.
    const off_t end = ::lseek(file.handle, 0, SEEK_END);
    if (end < 0) return DosErrorFromErrno(errno, IoDirection::kOther);
    length = static_cast<std::uint64_t>(end);
    return kIoOk;
  }

  int LengthAtOpen(RecordFile& file, std::uint64_t& length) override {
    const OpenedLook* look = LookOf(file);
    if (look == nullptr || !look->size_known) return Length(file, length);
    length = look->size;
    return kIoOk;
  }

  bool Unchangeable(RecordFile& file) override {
    const OpenedLook* look = LookOf(file);
    if (look != nullptr && look->attributes_known) return look->unchangeable;
    return AppendOnlyOrImmutable(file.handle);
  }

  int Truncate(RecordFile& file, std::uint64_t length) override {
    if (file.handle == watched_) end_known_ = false;
    if (RetryOnInterrupt([&] { return ::ftruncate(file.handle, static_cast<off_t>(length)); }) != 0) {
      return DosErrorFromErrno(errno, IoDirection::kWrite);
    }
    return kIoOk;
  }

  // Whatever keeps the lease from being had (another descriptor: EAGAIN;
  // leases off or a file system without them: EINVAL; another user's file
  // without CAP_LEASE: EACCES) only means that the cut is not made. The
  // break notice is SIGIO (F_SETSIG 0), whatever it was set to before.
  int HoldAgainstWriters(RecordFile& file) override {
    if (::fcntl(file.handle, F_SETSIG, 0) != 0 || ::fcntl(file.handle, F_SETLEASE, F_WRLCK) != 0) return kSharingViolation;
    return kIoOk;
  }

  int ReleaseWriters(RecordFile& file) override {
    if (::fcntl(file.handle, F_SETLEASE, F_UNLCK) != 0) return DosErrorFromErrno(errno, IoDirection::kOther);
    return kIoOk;
  }

  int Reserve(RecordFile& file, std::uint64_t offset, std::uint64_t length) override {
    const int result = RetryOnInterrupt([&] {
      return ::fallocate(file.handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
    });
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return kIoOk;
    return DosErrorFromErrno(errno, IoDirection::kWrite);
  }

  int Sync(RecordFile& file) override {
    if (::fsync(file.handle) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
    return kIoOk;
  }

  int SyncData(RecordFile& file) override {
    if (::fdatasync(file.handle) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
    return kIoOk;
  }

  int MapShared(RecordFile& file, std::uint64_t offset, std::size_t length,
                std::span<std::uint8_t>& mapping) override {
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.handle, static_cast<off_t>(offset));
    if (at == MAP_FAILED) return DosErrorFromErrno(errno, IoDirection::kOther);
    mapping = std::span(static_cast<std::uint8_t*>(at), length);
    return kIoOk;
  }

  void GiveBackMapped(std::span<std::uint8_t> part) override {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(part.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(part.data()) + part.size()) / page * page;
    // Only residence is lost, never a store: a shared file mapping is read
    // again from the page cache, which keeps the dirty pages.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }

  int Close(RecordFile& file) override {
    if (file.handle == watched_) EndAppendWatch();
    KeepLook(file.handle, OpenedStatus{});
    file.position = 0;
    file.appending = false;
    file.direct = -1;
    return CloseDescriptor(file.handle, IoDirection::kWrite);
  }

  int ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) override {
    EndAppendWatch();
    int descriptor = -1;
    const int code = OpenDosName(dos_name, O_RDONLY, descriptor);
    if (code != kIoOk) return code;
    const int result = ReadAllOf(descriptor, max_size, bytes);
    CloseDescriptor(descriptor, IoDirection::kRead);
    return result;
  }

  int Publish(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size) override {
    EndAppendWatch();
    const std::string temp_path = ResolveDosName(temp_name);
    const std::string host_path = ResolveDosName(dos_name);
    // A temporary file that neither the rename nor the unlink could take
    // away would be left behind: in an append-only directory, or another
    // user's under the sticky bit.
    if (const int why = WhyTemporaryStays(temp_path); why != 0) return DosErrorOfPath(why, temp_path, IoDirection::kWrite);
    int descriptor = OpenRetrying(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) return DosErrorOfPath(errno, temp_path, IoDirection::kWrite);
    int code = kIoOk;
    const int written = WriteAllGathered(descriptor, pieces);
    if (written != 0) code = DosErrorOfTransfer(written, IoDirection::kWrite);
    if (code == kIoOk) code = ZeroFill(descriptor, size);
    if (code == kIoOk && ::fsync(descriptor) != 0) code = DosErrorFromErrno(errno, IoDirection::kWrite);
    const int closed = CloseDescriptor(descriptor, IoDirection::kWrite);
    if (code == kIoOk) code = closed;
    // A failed write or flush was on the temporary file: its name is told.
    if (code != kIoOk) NotePathOfErrno(code, temp_path);
    if (code == kIoOk && ::rename(temp_path.c_str(), host_path.c_str()) != 0) {
      code = DosErrorFromErrno(errno, IoDirection::kWrite);
    }
    ForgetHostName(temp_path);
    if (code == kIoOk) NoteMadeHostName(host_path);
    if (code != kIoOk) {
      ::unlink(temp_path.c_str());
      return code;
    }
    return SyncDirectoryOf(host_path);
  }

  int Remove(const std::string& dos_name) override {
    // A name removed in case it is there is mostly not: the listing that
    // proves it missing in every spelling is read first, and then needs no unlink.
    std::string host_path;
    const NameLook look = KnownDosName(dos_name, host_path, true);
    if (look == NameLook::kMissing) return DosErrorOfPath(ENOENT, host_path, IoDirection::kWrite);
    if (look == NameLook::kUnknown) host_path = ResolveDosName(dos_name);
    if (::unlink(host_path.c_str()) != 0) return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
    ForgetHostName(host_path);
    return SyncDirectoryOf(host_path);
  }

 private:
  // What the open saw of each file, by descriptor, so that Unchangeable
  // and LengthAtOpen ask no more where the open's look told them.
  struct OpenedLook {
    bool attributes_known = false;
    bool unchangeable = false;
    bool size_known = false;
    std::uint64_t size = 0;
  };

  void KeepLook(int handle, const OpenedStatus& status) {
    if (handle < 0) return;
    const auto at = static_cast<std::size_t>(handle);
    if (at >= looks_.size()) looks_.resize(at + 1);
    looks_[at] = OpenedLook{status.attributes_known, status.unchangeable, status.size_known, status.size};
  }

  const OpenedLook* LookOf(const RecordFile& file) const {
    const auto at = static_cast<std::size_t>(file.handle);
    return file.handle >= 0 && at < looks_.size() ? &looks_[at] : nullptr;
  }

  std::vector<OpenedLook> looks_;
  // The appending file under a lease, and its end as the run's appends
  // leave it; breaks_at_ is the count of break notices when it was taken.
  int watched_ = -1;
  bool end_known_ = false;
  std::uint64_t end_ = 0;
  unsigned breaks_at_ = 0;
};

DiskFileChanges disk_changes;

}  // namespace

FileChanges* current_file_changes = &disk_changes;

// A first call that failed ends the transfer, one that took no byte is a
// short one, and the rest of one that took some goes on from there.
int file_detail::ReadRest(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes, ssize_t n) {
  if (n < 0 && errno != EINTR) return DosErrorOfTransfer(errno, IoDirection::kRead);
  if (n == 0) return DosErrorOfTransfer(kShortTransfer, IoDirection::kRead);
  const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
  const int result = ReadAllAt(descriptor, bytes.data() + done, bytes.size() - done, offset + done);
  return result == 0 ? kIoOk : DosErrorOfTransfer(result, IoDirection::kRead);
}

int file_detail::AppendRest(RecordFile& file, std::string_view lines, ssize_t n) {
  if (n < 0 && errno == EINTR) {
    return disk_changes.Append(file, std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
  }
  if (n < 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  // Never continued, as Append's.
  return DosErrorOfTransfer(kShortTransfer, IoDirection::kWrite);
}

int file_detail::WriteRest(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes, ssize_t n) {
  if (n < 0 && errno != EINTR) return DosErrorOfTransfer(errno, IoDirection::kWrite);
  if (n == 0) return DosErrorOfTransfer(kShortTransfer, IoDirection::kWrite);
  const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
  const int result = WriteAllAt(descriptor, bytes.data() + done, bytes.size() - done, offset + done);
  return result == 0 ? kIoOk : DosErrorOfTransfer(result, IoDirection::kWrite);
}

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

int WhyNameStays(const std::string& host_path) {
  struct statx victim {};
  if (::statx(AT_FDCWD, host_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &victim) != 0) return errno;
  const std::string directory = DirectoryOf(host_path);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct statx parent {};
  if (::statx(AT_FDCWD, directory.c_str(), 0, STATX_BASIC_STATS, &parent) != 0) return errno;
  if ((parent.stx_attributes & STATX_ATTR_APPEND) != 0) return EPERM;
  const uid_t self = ::geteuid();
  if ((parent.stx_mode & S_ISVTX) != 0 && victim.stx_uid != self && parent.stx_uid != self &&
      !HasCapability(CAP_FOWNER)) {
    return EPERM;
  }
  if ((victim.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) return EPERM;
  if (S_ISDIR(victim.stx_mode)) return EISDIR;
  return 0;
}

FileChanges& DiskChanges() { return disk_changes; }
void UseFileChanges(FileChanges& changes) { current_file_changes = &changes; }

}  // namespace vaultrax::platform
