// The overlay of a dry run: the disk is only read, and every change is kept
// in memory and shown to the run's later reads, so the run goes exactly as
// the real one would. What only a write would find out is found out without
// one: write access as the kernel would judge the real open (faccessat with
// the effective ids, the append-only attribute), the file-size limit, and
// the free space of the file's file system.
//
// It keeps what the run changes, not the files: a file's own bytes are read
// from the disk whenever they are asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

// Consecutive writes share a run of bytes up to this size; a night's
// appends then cost a few allocations per 64 KiB, not one per record.
constexpr std::size_t kLongestRun = 64 * 1024;

int ErrnoAsDos(int errno_value) { return DosErrorFromErrno(errno_value, IoDirection::kWrite); }

// A file as the run sees it: the disk's bytes, up to what a cut left of
// them, under the runs of bytes the run wrote.
struct Node {
  int base = -1;                 // read-only descriptor of the file on disk; -1 for one made here
  bool base_readable = false;
  std::uint64_t base_visible = 0;  // the disk's bytes below this are the file's, unless written over
  std::uint64_t length = 0;
  std::map<std::uint64_t, std::string> runs;  // offset -> bytes written there; never overlapping
  std::uint64_t allocated = 0;  // the end of the room the file has on its file system
  dev_t device = 0;
  std::string directory;  // of a file made here: where its room is taken from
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
};

struct Name {
  Node* node = nullptr;  // nullptr: removed by the run
};

class OverlayFileChanges final : public FileChanges {
 public:
  ~OverlayFileChanges() override {
    for (const auto& node : nodes_) {
      if (node->base >= 0) CloseDescriptor(node->base, IoDirection::kRead);
    }
  }

  int Open(const std::string& dos_name, int flags, RecordFile& file) override {
    file.position = 0;
    file.appending = (flags & O_APPEND) != 0;
    const std::string host_path = ResolveDosName(dos_name);
    Node* node = nullptr;
    if (const auto named = names_.find(host_path); named != names_.end()) {
      node = named->second.node;
      if (node == nullptr) {
        if ((flags & O_CREAT) == 0) return DosErrorOfPath(ENOENT, host_path, IoDirection::kOther);
        const int code = MayCreateIn(host_path);
        if (code != kIoOk) return code;
        node = MadeHere(host_path);
      }
    } else {
      const int code = OpenOnDisk(dos_name, host_path, flags, node);
      if (code != kIoOk) return code;
    }
    file.handle = static_cast<int>(handles_.size());
    handles_.push_back(Handle{node, (flags & O_ACCMODE) != O_WRONLY, (flags & O_ACCMODE) != O_RDONLY});
    return kIoOk;
  }

  int ReadAt(RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->readable) return kInvalidFileHandle;
    const Node& node = *handle->node;
    if (offset > node.length || bytes.size() > node.length - offset) return kDiskReadError;
    return Read(node, offset, bytes);
  }

  int WriteAt(RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Handle* handle = Find(file);
    if (handle == nullptr) return kFileNotOpen;
    if (!handle->writable) return kInvalidFileHandle;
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
    return handle != nullptr && handle->node->base_readable && AppendOnlyOrImmutable(handle->node->base);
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
    const int code = Read(node, offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), length));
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
    handle->node = nullptr;
    return kIoOk;
  }

  int ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) override {
    bytes.clear();
    RecordFile file;
    const int code = Open(dos_name, O_RDONLY, file);
    if (code != kIoOk) return code;
    const Node& node = *handles_[static_cast<std::size_t>(file.handle)].node;
    int result = kDiskReadError;
    if (node.length <= max_size) {
      bytes.resize(static_cast<std::size_t>(node.length));
      result = Read(node, 0, bytes);
      if (result != kIoOk) bytes.clear();
    }
    Close(file);
    return result;
  }

  int Publish(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size) override {
    const std::string temp_path = ResolveDosName(temp_name);
    const std::string host_path = ResolveDosName(dos_name);
    int code = MayCreateIn(temp_path);
    if (code != kIoOk) return code;
    std::string content;
    for (const auto piece : pieces) content.append(piece.begin(), piece.end());
    if (content.size() < size) content.resize(static_cast<std::size_t>(size), '\0');
    if (content.size() > FileSizeLimit()) return ErrnoAsDos(EFBIG);
    Node* node = MadeHere(temp_path);
    code = Allocate(*node, content.size());
    if (code != kIoOk) {
      names_[temp_path] = Name{};
      return code;
    }
    Put(*node, 0, content);
    // The rename: the temporary name goes, the file is under its own.
    names_[temp_path] = Name{};
    names_[host_path] = Name{node};
    return DirectoryOpens(host_path);
  }

  int Remove(const std::string& dos_name) override {
    const std::string host_path = ResolveDosName(dos_name);
    if (const auto named = names_.find(host_path); named != names_.end()) {
      if (named->second.node == nullptr) return DosErrorOfPath(ENOENT, host_path, IoDirection::kWrite);
    } else {
      struct stat status {};
      if (::lstat(host_path.c_str(), &status) != 0) return DosErrorOfPath(errno, host_path, IoDirection::kWrite);
    }
    const int code = MayChangeDirectoryOf(host_path);
    if (code != kIoOk) return code;
    names_[host_path] = Name{};
    return DirectoryOpens(host_path);
  }

 private:
  Handle* Find(const RecordFile& file) {
    if (file.handle < 0 || static_cast<std::size_t>(file.handle) >= handles_.size()) return nullptr;
    Handle& handle = handles_[static_cast<std::size_t>(file.handle)];
    return handle.node == nullptr ? nullptr : &handle;
  }

  // As the real open would judge it, but opened for reading only.
  int OpenOnDisk(const std::string& dos_name, const std::string& host_path, int flags, Node*& node) {
    // A file open for writing only need not be readable: its descriptor
    // here only tells what file it is.
    const bool write_only = (flags & O_ACCMODE) == O_WRONLY;
    int descriptor = -1;
    int code = OpenDosName(dos_name, write_only ? O_PATH : O_RDONLY, descriptor);
    if ((code == kFileNotFound) && (flags & O_CREAT) != 0) {
      code = MayCreateIn(host_path);
      if (code != kIoOk) return code;
      node = MadeHere(host_path);
      return kIoOk;
    }
    if (code != kIoOk) return code;
    if ((flags & O_ACCMODE) != O_RDONLY) code = MayWrite(descriptor, host_path, flags);
    struct stat status {};
    if (code == kIoOk && ::fstat(descriptor, &status) != 0) code = DosErrorFromErrno(errno, IoDirection::kOther);
    if (code != kIoOk) {
      CloseDescriptor(descriptor, IoDirection::kRead);
      return code;
    }
    const auto key = std::make_pair(status.st_dev, status.st_ino);
    if (const auto known = by_file_.find(key); known != by_file_.end()) {
      CloseDescriptor(descriptor, IoDirection::kRead);
      node = known->second;
      return kIoOk;
    }
    auto made = std::make_unique<Node>();
    made->base = descriptor;
    made->base_readable = !write_only;
    made->base_visible = static_cast<std::uint64_t>(status.st_size);
    made->length = made->base_visible;
    made->device = status.st_dev;
    const auto block = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    made->allocated = std::max(static_cast<std::uint64_t>(status.st_blocks) * 512,
                               (made->length + block - 1) / block * block);
    node = made.get();
    by_file_[key] = node;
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
    return kIoOk;
  }

  // A new file under host_path, or one that replaces what is there.
  int MayCreateIn(const std::string& host_path) const {
    const std::string directory = DirectoryOf(host_path);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return DosErrorOfPath(ENOENT, host_path, IoDirection::kWrite);
    }
    return MayChangeDirectoryOf(host_path);
  }

  // The directory flush of a rename or a removal opens the directory.
  static int DirectoryOpens(const std::string& host_path) {
    const int descriptor = OpenRetrying(DirectoryOf(host_path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return ErrnoAsDos(errno);
    ::close(descriptor);
    return kIoOk;
  }

  Node* MadeHere(const std::string& host_path) {
    auto made = std::make_unique<Node>();
    made->directory = DirectoryOf(host_path);
    struct stat status {};
    if (::stat(made->directory.c_str(), &status) == 0) made->device = status.st_dev;
    Node* node = made.get();
    nodes_.push_back(std::move(made));
    names_[host_path] = Name{node};
    return node;
  }

  // The room a file needs to reach end on its file system, taken from
  // what the file system has free for this process.
  int Allocate(Node& node, std::uint64_t end) {
    if (end <= node.allocated) return kIoOk;
    auto budget = free_space_.find(node.device);
    if (budget == free_space_.end()) budget = free_space_.emplace(node.device, FreeSpaceOf(node)).first;
    const std::uint64_t block = budget->second.block;
    const std::uint64_t rounded = (end + block - 1) / block * block;
    const std::uint64_t need = rounded - std::min(rounded, (node.allocated + block - 1) / block * block);
    if (need > budget->second.bytes) return ErrnoAsDos(ENOSPC);
    budget->second.bytes -= need;
    node.allocated = rounded;
    return kIoOk;
  }

  struct FreeSpace {
    std::uint64_t bytes = UINT64_MAX;
    std::uint64_t block = 1;
  };

  // A file system that cannot tell is taken to have room, as the real
  // steps would find out only by writing.
  static FreeSpace FreeSpaceOf(const Node& node) {
    struct statvfs status {};
    const int result = node.base >= 0 ? ::fstatvfs(node.base, &status) : ::statvfs(node.directory.c_str(), &status);
    FreeSpace space;
    if (result != 0) return space;
    const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    // The blocks kept for the superuser are the superuser's to use.
    const std::uint64_t blocks = ::geteuid() == 0 ? status.f_bfree : status.f_bavail;
    space.bytes = blocks * unit;
    space.block = unit == 0 ? 1 : unit;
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

  static void Cut(Node& node, std::uint64_t length) {
    if (length < node.length) ForgetRange(node, length, UINT64_MAX);
    node.base_visible = std::min(node.base_visible, length);
    node.length = length;
  }

  static int Read(const Node& node, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::uint64_t end = offset + bytes.size();
    if (offset < node.base_visible) {
      if (!node.base_readable) return kInvalidFileHandle;
      const std::uint64_t base_end = std::min(end, node.base_visible);
      const int result = ReadAllAt(node.base, bytes.data(), static_cast<std::size_t>(base_end - offset), offset);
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
