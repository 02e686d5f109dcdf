// The overlay of a dry run: the disk is only read, and every change is kept
// in memory and shown to the run's later reads, so the run goes exactly as
// the real one would. What only a write would find out is found out without
// one: write access as the kernel would judge the real open (faccessat with
// the effective ids, the append-only attribute), where a create through a
// link would land, what unlink and rename would refuse (the sticky bit, an
// append-only directory, a directory in the way), the file-size limit, and
// the room and inodes of the file's file system as this process may use
// them, with what the run frees given back. It holds a descriptor for every
// file the run holds open, as the real steps do.
//
// It keeps what the run changes, not the files: a file's own bytes are read
// from the disk whenever they are asked for.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

// Consecutive writes share a run of bytes up to this size; a night's
// appends then cost a few allocations per 64 KiB, not one per record.
constexpr std::size_t kLongestRun = 64 * 1024;

int ErrnoAsDos(int errno_value) { return DosErrorFromErrno(errno_value, IoDirection::kWrite); }

// statx of a name, the link itself; false with errno set when it is not there.
bool StatName(const std::string& host_path, struct statx& status) {
  return ::statx(AT_FDCWD, host_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0;
}

bool CannotChange(const struct statx& status) {
  return (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// Where an open that creates host_path puts the file: a link that leads
// nowhere is followed to the name it leads to, as open(2) follows it.
int CreatedAt(const std::string& host_path, std::string& target) {
  target = host_path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;
    std::string leads(PATH_MAX, '\0');
    const ssize_t length = ::readlink(target.c_str(), leads.data(), leads.size());
    if (length < 0) return errno;
    leads.resize(static_cast<std::size_t>(length));
    target = leads.starts_with('/') ? leads : DirectoryOf(target) + "/" + leads;
  }
  return ELOOP;
}

// The number a file of /proc or /sys holds; 0 where there is none.
std::uint64_t NumberIn(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  char text[32] = {};
  const ssize_t length = ::read(descriptor, text, sizeof text - 1);
  ::close(descriptor);
  return length > 0 ? std::strtoull(text, nullptr, 10) : 0;
}

// fs.protected_regular: an open that may create refuses a file of another
// user in a sticky directory others may write to.
bool ProtectedRegular(const std::string& host_path, const struct statx& file) {
  static const std::uint64_t level = NumberIn("/proc/sys/fs/protected_regular");
  if (level == 0 || !S_ISREG(file.stx_mode)) return false;
  struct statx parent {};
  if (::statx(AT_FDCWD, DirectoryOf(host_path).c_str(), 0, STATX_BASIC_STATS, &parent) != 0) return false;
  const bool others_write = (parent.stx_mode & S_IWOTH) != 0 || (level >= 2 && (parent.stx_mode & S_IWGRP) != 0);
  return (parent.stx_mode & S_ISVTX) != 0 && others_write && file.stx_uid != ::geteuid() &&
         file.stx_uid != parent.stx_uid;
}

// The clusters ext4 keeps back for its own metadata, which nobody, root
// included, may fill with data; in bytes, 0 for other file systems.
std::uint64_t KeptBackByExt4(dev_t device, const struct statfs& kind, std::uint64_t unit) {
  constexpr long kExt4Magic = 0xEF53;
  if (kind.f_type != kExt4Magic) return 0;
  const std::string block = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string leads(PATH_MAX, '\0');
  const ssize_t length = ::readlink(block.c_str(), leads.data(), leads.size());
  if (length <= 0) return 0;
  leads.resize(static_cast<std::size_t>(length));
  return NumberIn("/sys/fs/ext4/" + leads.substr(leads.find_last_of('/') + 1) + "/reserved_clusters") * unit;
}

// A file as the run sees it: the disk's bytes, up to what a cut left of
// them, under the runs of bytes the run wrote.
struct Node {
  std::uint64_t base_visible = 0;  // the disk's bytes below this are the file's, unless written over
  std::uint64_t length = 0;
  std::map<std::uint64_t, std::string> runs;  // offset -> bytes written there; never overlapping
  std::uint64_t allocated = 0;  // the end of the room the file has on its file system
  dev_t device = 0;
  std::string directory;  // where its room is taken from when no descriptor of it is open
  bool own_inode = false;  // the file holds its inode alone: one made here, or one of the disk with one name
  int names = 1;          // names the run still knows it under
  int open_handles = 0;
  bool freed = false;     // its room and inode given back
  struct Mapped {
    std::uint64_t offset;
    std::string bytes;
  };
  std::list<Mapped> mapped;  // shared mappings: never moved, read and written over everything else
};

struct Handle {
  Node* node = nullptr;
  bool readable = false;
  bool writable = false;
  // What the real open holds: the file opened for reading (or O_PATH when
  // the run opened it for writing only), or, for a file made here, its
  // directory. Closed with the handle.
  int descriptor = -1;
  bool reads_disk = false;
};

struct Name {
  Node* node = nullptr;  // nullptr: removed by the run
};

struct FreeSpace {
  std::uint64_t bytes = UINT64_MAX;
  std::uint64_t block = 1;
  std::uint64_t inodes = UINT64_MAX;
};

class OverlayFileChanges final : public FileChanges {
 public:
  ~OverlayFileChanges() override {
    for (Handle& handle : handles_) {
      if (handle.descriptor >= 0) CloseDescriptor(handle.descriptor, IoDirection::kRead);
    }
  }

  int Open(const std::string& dos_name, int flags, RecordFile& file) override {
    file.position = 0;
    file.appending = (flags & O_APPEND) != 0;
    const std::string host_path = ResolveDosName(dos_name);
    Handle handle{nullptr, (flags & O_ACCMODE) != O_WRONLY, (flags & O_ACCMODE) != O_RDONLY, -1, false};
    if (const auto named = names_.find(host_path); named != names_.end()) {
      if (named->second.node == nullptr && (flags & O_CREAT) == 0) {
        return DosErrorOfPath(ENOENT, host_path, IoDirection::kOther);
      }
      int code = named->second.node == nullptr ? MayCreateIn(host_path, host_path) : kIoOk;
      if (code == kIoOk) code = HoldDirectoryOf(host_path, handle.descriptor);
      if (code != kIoOk) return code;
      if (named->second.node == nullptr) {
        const int made = MakeHere(host_path, host_path, handle.node);
        if (made != kIoOk) {
          CloseDescriptor(handle.descriptor, IoDirection::kRead);
          return made;
        }
      } else {
        handle.node = named->second.node;
      }
    } else {
      const int code = OpenOnDisk(dos_name, host_path, flags, handle);
      if (code != kIoOk) return code;
    }
    ++handle.node->open_handles;
    file.handle = static_cast<int>(handles_.size());
    handles_.push_back(handle);
    return kIoOk;
  }

  int ReadAt(RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->readable) return kInvalidFileHandle;
    const Node& node = *handle->node;
    if (offset > node.length || bytes.size() > node.length - offset) return kDiskReadError;
    return Read(*handle, offset, bytes);
  }

  int WriteAt(RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable) return kInvalidFileHandle;
    // The disk's write in place turns O_APPEND off for it, which an
    // append-only file refuses (a finished night's news written over a torn line).
    if (file.appending && handle->reads_disk && AppendOnlyOrImmutable(handle->descriptor)) return ErrnoAsDos(EPERM);
    return Write(*handle->node, offset, bytes);
  }

  int Append(RecordFile& file, std::span<const std::uint8_t> bytes) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable) return kInvalidFileHandle;
    return Write(*handle->node, handle->node->length, bytes);
  }

  int Length(RecordFile& file, std::uint64_t& length) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    length = handle->node->length;
    return kIoOk;
  }

  bool Unchangeable(RecordFile& file) override {
    Handle* handle = Find(file);
    return handle != nullptr && handle->reads_disk && AppendOnlyOrImmutable(handle->descriptor);
  }

  int Truncate(RecordFile& file, std::uint64_t length) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable) return ErrnoAsDos(EINVAL);  // as ftruncate on a descriptor not open for writing
    if (length > FileSizeLimit()) return ErrnoAsDos(EFBIG);
    Node& node = *handle->node;
    if (length > node.length) {
      const int code = Allocate(node, length);
      if (code != kIoOk) return code;
    }
    Cut(node, length);
    return kIoOk;
  }

  // The disk's answer where the run reads the disk's file: a lease taken on
  // the descriptor that stands for it and given back at once, which meets
  // every other descriptor of it, the run's own included, as the real one
  // would. A file made by the run, or opened for writing only, would have it.
  int HoldAgainstWriters(RecordFile& file) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->reads_disk) return kIoOk;
    if (::fcntl(handle->descriptor, F_SETSIG, 0) != 0 || ::fcntl(handle->descriptor, F_SETLEASE, F_WRLCK) != 0) {
      return kSharingViolation;
    }
    ::fcntl(handle->descriptor, F_SETLEASE, F_UNLCK);
    return kIoOk;
  }

  int ReleaseWriters(RecordFile& file) override { return Find(file) == nullptr ? kFileNotOpen : kIoOk; }

  int Reserve(RecordFile& file, std::uint64_t offset, std::uint64_t length) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable) return kInvalidFileHandle;
    return Allocate(*handle->node, offset + length);
  }

  int Sync(RecordFile& file) override { return Find(file) == nullptr ? kFileNotOpen : kIoOk; }
  int SyncData(RecordFile& file) override { return Sync(file); }

  // Memory of the overlay's own that the file's reads and writes meet: the
  // range becomes one run of bytes, never split or joined, so its storage
  // stays where the mapping points.
  int MapShared(RecordFile& file, std::uint64_t offset, std::size_t length,
                std::span<std::uint8_t>& mapping) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable || !handle->readable) return kFileAccessDenied;
    Node& node = *handle->node;
    if (offset + length > node.length) return kDiskReadError;  // no page past the end is the file's
    std::string bytes(length, '\0');
    const int code = Read(*handle, offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), length));
    if (code != kIoOk) return code;
    ForgetRange(node, offset, offset + length);
    node.mapped.push_back({offset, std::move(bytes)});
    mapping = std::span(reinterpret_cast<std::uint8_t*>(node.mapped.back().bytes.data()), length);
    return kIoOk;
  }

  int Close(RecordFile& file) override {
    Handle* handle = Find(file);
    file.position = 0;
    file.appending = false;
    file.handle = -1;
    if (handle == nullptr) return kFileNotOpen;
    if (handle->descriptor >= 0) CloseDescriptor(handle->descriptor, IoDirection::kRead);
    Node& node = *handle->node;
    handle->node = nullptr;
    --node.open_handles;
    FreeIfGone(node);
    return kIoOk;
  }

  int ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) override {
    bytes.clear();
    RecordFile file;
    const int code = Open(dos_name, O_RDONLY, file);
    if (code != kIoOk) return code;
    const Handle& handle = handles_[static_cast<std::size_t>(file.handle)];
    const Node& node = *handle.node;
    int result = kDiskReadError;
    if (node.length <= max_size) {
      bytes.resize(static_cast<std::size_t>(node.length));
      result = Read(handle, 0, bytes);
      if (result != kIoOk) bytes.clear();
    }
    Close(file);
    return result;
  }

  int Publish(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size) override {
    const std::string temp_path = ResolveDosName(temp_name);
    const std::string host_path = ResolveDosName(dos_name);
    // Up to the rename every real step is on the temporary file, and a
    // failure the overlay finds itself names that file too.
    const auto OnTemporary = [&temp_path](int failed) {
      NotePathOfErrno(failed, temp_path);
      return failed;
    };
    // The temporary file is opened with O_NOFOLLOW and O_TRUNC.
    const auto temp_named = names_.find(temp_path);
    const bool temp_on_disk = temp_named == names_.end();
    struct statx temp_status {};
    const bool temp_there = temp_on_disk ? StatName(temp_path, temp_status) : temp_named->second.node != nullptr;
    // Before it is made, as the real steps judge it: a temporary file that
    // could be neither renamed nor removed is not made at all.
    if (names_.contains(temp_path) || temp_there) {
      const int why = temp_on_disk ? WhyNameStays(temp_path) : 0;
      if (why != 0 && why != ENOENT && why != EISDIR) return DosErrorOfPath(why, temp_path, IoDirection::kWrite);
    }
    if (DirectoryAppendOnly(temp_path)) return DosErrorOfPath(EPERM, temp_path, IoDirection::kWrite);
    int code = kIoOk;
    if (temp_on_disk && temp_there) {
      if (S_ISLNK(temp_status.stx_mode)) return DosErrorOfPath(ELOOP, temp_path, IoDirection::kWrite);
      if (S_ISDIR(temp_status.stx_mode)) return DosErrorOfPath(EISDIR, temp_path, IoDirection::kWrite);
      if (ProtectedRegular(temp_path, temp_status)) return DosErrorOfPath(EACCES, temp_path, IoDirection::kWrite);
      if (::faccessat(AT_FDCWD, temp_path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return DosErrorOfPath(errno, temp_path, IoDirection::kWrite);
      }
      if (CannotChange(temp_status)) return DosErrorOfPath(EPERM, temp_path, IoDirection::kWrite);
    } else if (!temp_there) {
      code = MayCreateIn(temp_path, temp_path);
      if (code != kIoOk) return OnTemporary(code);
    }
    std::string content;
    for (const auto piece : pieces) content.append(piece.begin(), piece.end());
    if (content.size() < size) content.resize(static_cast<std::size_t>(size), '\0');
    if (content.size() > FileSizeLimit()) return OnTemporary(ErrnoAsDos(EFBIG));
    // The file under the temporary name, whole, as the real steps leave it
    // before the rename; a failure on the way leaves no temporary name.
    Node* node = nullptr;
    // The real open of the temporary file takes a descriptor.
    code = DirectoryOpens(temp_path);
    if (code != kIoOk) return OnTemporary(code);
    Unlink(temp_path);
    code = MakeHere(temp_path, temp_path, node);
    if (code == kIoOk) code = Allocate(*node, content.size());
    if (code != kIoOk) {
      Unlink(temp_path);
      return OnTemporary(code);
    }
    Put(*node, 0, content);
    // The rename takes the temporary name away and puts the file over
    // whatever dos_name held.
    code = MayRename(temp_path, temp_on_disk && temp_there, host_path);
    if (code != kIoOk) {
      Unlink(temp_path);
      return code;
    }
    Unlink(host_path);
    ++node->names;
    names_[host_path] = Name{node};
    Unlink(temp_path);
    return DirectoryOpens(host_path);
  }

  int Remove(const std::string& dos_name) override {
    const std::string host_path = ResolveDosName(dos_name);
    if (const auto named = names_.find(host_path); named != names_.end()) {
      if (named->second.node == nullptr) return DosErrorOfPath(ENOENT, host_path, IoDirection::kWrite);
      const int code = MayChangeDirectoryOf(host_path);
      if (code != kIoOk) return code;
    } else {
      struct statx status {};
      if (!StatName(host_path, status)) return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
      const int why = WhyNameStays(host_path);
      if (why != 0) return DosErrorOfPath(why, host_path, IoDirection::kWrite);
    }
    Unlink(host_path);
    return DirectoryOpens(host_path);
  }

  bool MadeByRun(const std::string& dos_name) override {
    const auto named = names_.find(ResolveDosName(dos_name));
    return named != names_.end() && named->second.node != nullptr;
  }

 private:
  Handle* Find(const RecordFile& file) {
    if (file.handle < 0 || static_cast<std::size_t>(file.handle) >= handles_.size()) return nullptr;
    Handle& handle = handles_[static_cast<std::size_t>(file.handle)];
    return handle.node == nullptr ? nullptr : &handle;
  }

  // As the real open would judge it, but opened for reading only.
  int OpenOnDisk(const std::string& dos_name, const std::string& host_path, int flags, Handle& handle) {
    // A file open for writing only need not be readable: its descriptor
    // here only tells what file it is.
    const bool write_only = (flags & O_ACCMODE) == O_WRONLY;
    int descriptor = -1;
    int code = OpenDosName(dos_name, write_only ? O_PATH : O_RDONLY, descriptor);
    if ((code == kFileNotFound) && (flags & O_CREAT) != 0) {
      std::string target;
      const int leads = CreatedAt(host_path, target);
      if (leads != 0) return DosErrorOfPath(leads, host_path, IoDirection::kOther);
      code = MayCreateIn(host_path, target);
      if (code == kIoOk) code = HoldDirectoryOf(target, handle.descriptor);
      if (code == kIoOk) code = MakeHere(host_path, target, handle.node);
      if (code != kIoOk && handle.descriptor >= 0) CloseDescriptor(handle.descriptor, IoDirection::kRead);
      return code;
    }
    if (code != kIoOk) return code;
    if ((flags & O_ACCMODE) != O_RDONLY) code = MayWrite(descriptor, host_path, flags);
    struct stat status {};
    if (code == kIoOk && ::fstat(descriptor, &status) != 0) code = DosErrorFromErrno(errno, IoDirection::kOther);
    if (code != kIoOk) {
      CloseDescriptor(descriptor, IoDirection::kRead);
      return code;
    }
    handle.descriptor = descriptor;
    handle.reads_disk = !write_only;
    const auto key = std::make_pair(status.st_dev, status.st_ino);
    if (const auto known = by_file_.find(key); known != by_file_.end()) {
      handle.node = known->second;
      return kIoOk;
    }
    auto made = std::make_unique<Node>();
    made->base_visible = static_cast<std::uint64_t>(status.st_size);
    made->length = made->base_visible;
    made->device = status.st_dev;
    made->directory = DirectoryOf(host_path);
    made->own_inode = status.st_nlink == 1;
    const auto block = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    made->allocated = std::max(static_cast<std::uint64_t>(status.st_blocks) * 512,
                               (made->length + block - 1) / block * block);
    // Its file system's room, asked of the file itself: a link may lead to another one.
    if (!free_space_.contains(status.st_dev)) {
      struct statvfs space {};
      struct statfs kind {};
      if (::fstatvfs(descriptor, &space) == 0 && ::fstatfs(descriptor, &kind) == 0) {
        free_space_.emplace(status.st_dev, FreeSpaceOf(status.st_dev, space, kind));
      }
    }
    handle.node = made.get();
    by_file_[key] = handle.node;
    nodes_.push_back(std::move(made));
    return kIoOk;
  }

  // What the kernel would say to an open for writing: the effective ids'
  // access, a read-only file system, an immutable file, and an append-only
  // one opened for anything but appending.
  static int MayWrite(int descriptor, const std::string& host_path, int flags) {
    if (::faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0) return ErrnoAsDos(errno);
    if ((flags & O_APPEND) == 0 && AppendOnlyOrImmutable(descriptor)) return ErrnoAsDos(EPERM);
    return kIoOk;
  }

  static int MayChangeDirectoryOf(const std::string& host_path) {
    const std::string directory = DirectoryOf(host_path);
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
    }
    if (DirectoryAppendOnly(host_path)) return ErrnoAsDos(EPERM);
    return kIoOk;
  }

  static bool DirectoryAppendOnly(const std::string& host_path) {
    struct statx parent {};
    return ::statx(AT_FDCWD, DirectoryOf(host_path).c_str(), 0, STATX_BASIC_STATS, &parent) == 0 &&
           (parent.stx_attributes & STATX_ATTR_APPEND) != 0;
  }

  // A new file at target, named host_path (the two differ where a link leads
  // there); errors as the open of host_path reports them.
  static int MayCreateIn(const std::string& host_path, const std::string& target) {
    const std::string directory = DirectoryOf(target);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return DosErrorOfPath(ENOENT, host_path, IoDirection::kWrite);
    }
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
    }
    return kIoOk;
  }

  // The rename of a temporary file over host_path.
  int MayRename(const std::string& temp_path, bool temp_from_disk, const std::string& host_path) {
    if (temp_from_disk) {
      const int why = WhyNameStays(temp_path);
      if (why != 0) return ErrnoAsDos(why);
    } else {
      const int code = MayChangeDirectoryOf(temp_path);
      if (code != kIoOk) return code;
    }
    if (names_.contains(host_path)) return MayChangeDirectoryOf(host_path);
    struct statx status {};
    if (!StatName(host_path, status)) return MayChangeDirectoryOf(host_path);
    const int why = WhyNameStays(host_path);
    return why == 0 ? kIoOk : ErrnoAsDos(why);
  }

  // The descriptor the real open would take, for a file the disk does not
  // have yet: the directory it is made in stands for it.
  static int HoldDirectoryOf(const std::string& host_path, int& descriptor) {
    descriptor = OpenRetrying(DirectoryOf(host_path), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return DosErrorOfPath(errno, host_path, IoDirection::kOther);
    return kIoOk;
  }

  // The directory flush of a rename or a removal opens the directory.
  static int DirectoryOpens(const std::string& host_path) {
    const int descriptor = OpenRetrying(DirectoryOf(host_path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return ErrnoAsDos(errno);
    ::close(descriptor);
    return kIoOk;
  }

  // A new file, which takes an inode of the file system target lies on.
  int MakeHere(const std::string& host_path, const std::string& target, Node*& node) {
    auto made = std::make_unique<Node>();
    made->directory = DirectoryOf(target);
    made->own_inode = true;
    struct stat status {};
    if (::stat(made->directory.c_str(), &status) == 0) made->device = status.st_dev;
    FreeSpace& budget = BudgetOf(*made);
    if (budget.inodes == 0) return ErrnoAsDos(ENOSPC);
    --budget.inodes;
    node = made.get();
    nodes_.push_back(std::move(made));
    names_[host_path] = Name{node};
    return kIoOk;
  }

  // The name goes; a file left with no name and no open descriptor gives
  // back its room and inode, as the file system does.
  void Unlink(const std::string& host_path) {
    Node* node = nullptr;
    if (const auto named = names_.find(host_path); named != names_.end()) {
      node = named->second.node;
    } else {
      struct stat status {};
      if (::lstat(host_path.c_str(), &status) != 0) return;
      if (const auto known = by_file_.find(std::make_pair(status.st_dev, status.st_ino)); known != by_file_.end()) {
        node = known->second;
      } else if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
        // A file the run never opened: nothing holds it.
        Node gone;
        gone.device = status.st_dev;
        gone.directory = DirectoryOf(host_path);
        gone.own_inode = true;
        gone.allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
        gone.names = 0;
        FreeIfGone(gone);
      }
    }
    names_[host_path] = Name{};
    if (node != nullptr) {
      --node->names;
      FreeIfGone(*node);
    }
  }

  void FreeIfGone(Node& node) {
    if (node.freed || node.names > 0 || node.open_handles > 0 || !node.mapped.empty() || !node.own_inode) return;
    node.freed = true;
    FreeSpace& budget = BudgetOf(node);
    if (budget.bytes != UINT64_MAX) budget.bytes += node.allocated;
    if (budget.inodes != UINT64_MAX) ++budget.inodes;
    node.allocated = 0;
  }

  FreeSpace& BudgetOf(const Node& node) {
    auto budget = free_space_.find(node.device);
    if (budget == free_space_.end()) budget = free_space_.emplace(node.device, FreeSpaceOf(node)).first;
    return budget->second;
  }

  // The room a file needs to reach end on its file system, taken from
  // what the file system has free for this process.
  int Allocate(Node& node, std::uint64_t end) {
    if (end <= node.allocated) return kIoOk;
    FreeSpace& budget = BudgetOf(node);
    const std::uint64_t block = budget.block;
    const std::uint64_t rounded = (end + block - 1) / block * block;
    const std::uint64_t need = rounded - std::min(rounded, (node.allocated + block - 1) / block * block);
    if (need > budget.bytes) return ErrnoAsDos(ENOSPC);
    budget.bytes -= need;
    node.allocated = rounded;
    return kIoOk;
  }

  // A file system that cannot tell is taken to have room, as the real
  // steps would find out only by writing.
  static FreeSpace FreeSpaceOf(const Node& node) {
    struct statvfs status {};
    struct statfs kind {};
    if (::statvfs(node.directory.c_str(), &status) != 0 || ::statfs(node.directory.c_str(), &kind) != 0) {
      return FreeSpace{};
    }
    return FreeSpaceOf(node.device, status, kind);
  }

  static FreeSpace FreeSpaceOf(dev_t device, const struct statvfs& status, const struct statfs& kind) {
    FreeSpace space;
    const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    // The blocks kept for the superuser are the superuser's to use, but not
    // what ext4 keeps back for itself.
    std::uint64_t bytes = status.f_bavail * unit;
    if (::geteuid() == 0 || HasCapability(CAP_SYS_RESOURCE)) {
      const std::uint64_t kept = KeptBackByExt4(device, kind, unit);
      bytes = std::max(bytes, status.f_bfree * unit - std::min(status.f_bfree * unit, kept));
    }
    space.bytes = bytes;
    space.block = unit == 0 ? 1 : unit;
    // A file system without a count of inodes (f_files 0) makes them as it goes.
    if (status.f_files != 0) space.inodes = status.f_favail;
    return space;
  }

  int Write(Node& node, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t limit = FileSizeLimit();
    if (offset >= limit && !bytes.empty()) return ErrnoAsDos(EFBIG);
    // A write across the limit takes what fits, as the system's does.
    const std::size_t fits = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit - offset));
    const int code = Allocate(node, offset + fits);
    if (code != kIoOk) return code;
    Put(node, offset, std::string_view(reinterpret_cast<const char*>(bytes.data()), fits));
    return fits < bytes.size() ? ErrnoAsDos(EFBIG) : kIoOk;
  }

  static void Put(Node& node, std::uint64_t offset, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::uint64_t end = offset + bytes.size();
    for (Node::Mapped& mapped : node.mapped) {
      const std::uint64_t from = std::max(offset, mapped.offset);
      const std::uint64_t to = std::min(end, mapped.offset + mapped.bytes.size());
      if (from < to) std::copy_n(bytes.data() + (from - offset), to - from, mapped.bytes.data() + (from - mapped.offset));
    }
    ForgetRange(node, offset, end);
    auto next = node.runs.lower_bound(offset);
    if (next != node.runs.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second.size() == offset && previous->second.size() + bytes.size() <= kLongestRun) {
        previous->second.append(bytes);
        node.length = std::max(node.length, end);
        return;
      }
    }
    node.runs.emplace_hint(next, offset, std::string(bytes));
    node.length = std::max(node.length, end);
  }

  // Takes [start, end) out of the runs, keeping what lies either side.
  static void ForgetRange(Node& node, std::uint64_t start, std::uint64_t end) {
    auto at = node.runs.upper_bound(start);
    if (at != node.runs.begin()) --at;
    while (at != node.runs.end() && at->first < end) {
      const std::uint64_t run_start = at->first;
      const std::uint64_t run_end = run_start + at->second.size();
      if (run_end <= start) {
        ++at;
        continue;
      }
      std::string tail;
      if (run_end > end) tail = at->second.substr(static_cast<std::size_t>(end - run_start));
      if (run_start < start) {
        at->second.resize(static_cast<std::size_t>(start - run_start));
        ++at;
      } else {
        at = node.runs.erase(at);
      }
      if (!tail.empty()) at = node.runs.emplace_hint(at, end, std::move(tail));
    }
  }

  // A cut gives back the blocks past the new end, those reserved there too.
  void Cut(Node& node, std::uint64_t length) {
    if (length < node.length) ForgetRange(node, length, UINT64_MAX);
    node.base_visible = std::min(node.base_visible, length);
    node.length = length;
    FreeSpace& budget = BudgetOf(node);
    const std::uint64_t kept = (length + budget.block - 1) / budget.block * budget.block;
    if (kept < node.allocated) {
      if (budget.bytes != UINT64_MAX) budget.bytes += node.allocated - kept;
      node.allocated = kept;
    }
  }

  static int Read(const Handle& handle, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    const Node& node = *handle.node;
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::uint64_t end = offset + bytes.size();
    if (offset < node.base_visible) {
      if (!handle.reads_disk) return kInvalidFileHandle;
      const std::uint64_t base_end = std::min(end, node.base_visible);
      const int result = ReadAllAt(handle.descriptor, bytes.data(), static_cast<std::size_t>(base_end - offset), offset);
      if (result != 0) return DosErrorOfTransfer(result, IoDirection::kRead);
    }
    auto at = node.runs.upper_bound(offset);
    if (at != node.runs.begin()) --at;
    for (; at != node.runs.end() && at->first < end; ++at) {
      const std::uint64_t run_start = at->first;
      const std::uint64_t run_end = run_start + at->second.size();
      const std::uint64_t from = std::max(run_start, offset);
      const std::uint64_t to = std::min(run_end, end);
      if (from >= to) continue;
      std::copy_n(at->second.data() + (from - run_start), to - from, bytes.data() + (from - offset));
    }
    for (const Node::Mapped& mapped : node.mapped) {
      const std::uint64_t from = std::max(offset, mapped.offset);
      const std::uint64_t to = std::min(end, mapped.offset + mapped.bytes.size());
      if (from < to) std::copy_n(mapped.bytes.data() + (from - mapped.offset), to - from, bytes.data() + (from - offset));
    }
    return kIoOk;
  }

  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<std::pair<dev_t, ino_t>, Node*> by_file_;  // files of the disk opened so far
  std::map<std::string, Name> names_;                 // host paths the run made or removed
  std::vector<Handle> handles_;
  std::map<dev_t, FreeSpace> free_space_;
};

}  // namespace

std::unique_ptr<FileChanges> MakeOverlayChanges() { return std::make_unique<OverlayFileChanges>(); }

}  // namespace vaultrax::platform
