// One write path. Every change a run makes to a file, and every read of a
// file the run may have changed, goes through the FileChanges chosen once at
// start-up: the disk itself, or an overlay that keeps the run's changes in
// memory and shows them to its later reads, so that a dry run is the real
// night without a byte written. file.h and durable_file.h are the way in;
// the code above this layer never knows which one it talks to.
//
// Every routine returns kIoOk or a DOS-style error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_error.h"

namespace vaultrax::platform {

struct RecordFile {
  int handle = -1;        // the implementation's own number for the open file; -1 when not open
  std::uint64_t position = 0;
  bool appending = false; // every write lands at the file's end
  // Where the disk's transfers are one call of a descriptor, that
  // descriptor, set by the open: a pread or pwrite at an offset, and on an
  // appending file (where a pwrite would land at the end) a write of text
  // at its end. The night's thousands of them then skip the file changes.
  // -1 where each goes through them (the dry run's overlay).
  int direct = -1;
};

using Pieces = std::span<const std::span<const std::uint8_t>>;

class FileChanges {
 public:
  virtual ~FileChanges() = default;

  // flags: O_RDWR or O_WRONLY, with O_APPEND and O_CREAT, as open(2) takes them.
  virtual int Open(const std::string& dos_name, int flags, RecordFile& file) = 0;
  // Exact transfers: a read past the end is kDiskReadError.
  virtual int ReadAt(RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
  // At the offset even on an appending file.
  virtual int WriteAt(RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // At the end, wherever another program has just put its own.
  virtual int Append(RecordFile& file, std::span<const std::uint8_t> bytes) = 0;
  virtual int Length(RecordFile& file, std::uint64_t& length) = 0;
  // The length as the file's open found it, not asked again: for a length
  // wanted right after the open, before the run writes to the file.
  virtual int LengthAtOpen(RecordFile& file, std::uint64_t& length) { return Length(file, length); }
  // Where the last Append to the file ended, for a check that it landed on
  // a record boundary; false where that is not known.
  virtual bool AppendedEnd(RecordFile& file, std::uint64_t& end) {
    (void)file;
    (void)end;
    return false;
  }
  // From now until the file is closed or the run opens any file, each
  // Append's end known without asking the kernel, while a write lease
  // proves that no other program has opened the file since: a broken one
  // (another program's open) makes every later end asked again. false
  // where no lease could be had; the ends are then asked as before.
  virtual bool WatchAppends(RecordFile& file) {
    (void)file;
    return false;
  }
  // Append, then AppendedEnd, in one call: the night appends each victim's
  // messages so. end is 0 where the end is not known or the append failed.
  virtual int AppendLocated(RecordFile& file, std::span<const std::uint8_t> bytes, std::uint64_t& end) {
    const int code = Append(file, bytes);
    if (code != kIoOk || !AppendedEnd(file, end)) end = 0;
    return code;
  }
  // The lease given back; the ends are asked again.
  virtual void EndAppendWatch() {}
  // Whether the file has the append-only or the immutable attribute, under
  // which what the night writes could not be undone; false where the file
  // system has no such attributes.
  virtual bool Unchangeable(RecordFile& file) = 0;
  virtual int Truncate(RecordFile& file, std::uint64_t length) = 0;
  // A write lease: granted only while no other descriptor of the file is
  // open, and while it is held another program's open of the file waits
  // for ReleaseWriters. kSharingViolation where it cannot be had (another
  // program has the file open, leases are off or the file system has none,
  // another user's file).
  virtual int HoldAgainstWriters(RecordFile& file) = 0;
  virtual int ReleaseWriters(RecordFile& file) = 0;
  // length bytes after offset, the file's length unchanged; a file system
  // that cannot reserve is no failure.
  virtual int Reserve(RecordFile& file, std::uint64_t offset, std::uint64_t length) = 0;
  virtual int Sync(RecordFile& file) = 0;
  // The data, and the length where it changed (fdatasync).
  virtual int SyncData(RecordFile& file) = 0;
  // [offset, offset + length) of the file as shared memory: a store is in
  // the file for every later read at once (so it outlives a kill), on the
  // disk only after a Sync or SyncData. offset is a multiple of 4,096; the
  // mapping lasts until the process ends, its file open or not.
  virtual int MapShared(RecordFile& file, std::uint64_t offset, std::size_t length,
                        std::span<std::uint8_t>& mapping) = 0;
  // The whole pages inside part of such a mapping given back to the kernel:
  // what they hold stays in the file and is read again from it at the next
  // touch, so the process keeps only the pages it still uses resident. A
  // mapping that is memory of its own (the dry run's) keeps its pages.
  virtual void GiveBackMapped(std::span<std::uint8_t> /*part*/) {}
  virtual int Close(RecordFile& file) = 0;

  // At most max_size bytes of a regular file.
  virtual int ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) = 0;
  // The pieces under temp_name, then zeros up to size (on the disk, so that
  // writing there later needs no more room), flushed, renamed to dos_name,
  // the directory flushed: dos_name holds either its old content or all of it.
  virtual int Publish(const std::string& temp_name, const std::string& dos_name, Pieces pieces,
                      std::uint64_t size) = 0;
  // Removed and the directory flushed; kFileNotFound when it is not there.
  virtual int Remove(const std::string& dos_name) = 0;
  // Whether dos_name is a file the run made that the disk does not hold:
  // a lock on it then holds a descriptor that stands for it, as many as
  // the real night holds.
  virtual bool MadeByRun(const std::string& dos_name) {
    static_cast<void>(dos_name);
    return false;
  }
};

// The disk itself, which is used until UseFileChanges says otherwise.
FileChanges& DiskChanges();
// A fresh overlay over the disk: it writes nothing, but finds what the real
// steps would find (write access, the file-size limit, free space).
std::unique_ptr<FileChanges> MakeOverlayChanges();

// What the kernel would say to taking the name host_path away, by unlink(2)
// or by a rename(2) from it or over it: 0, or the errno value (ENOENT for no
// name; the directory's write access and append-only attribute, the sticky
// bit, a file that cannot change, a directory in the way).
int WhyNameStays(const std::string& host_path);
// Whether the process holds the capability (CAP_FOWNER, CAP_SYS_RESOURCE).
bool HasCapability(int capability);

// Chosen once, before the first file is opened; changes must outlive the run.
void UseFileChanges(FileChanges& changes);
// Asked at every step of the night, so seen in place.
extern FileChanges* current_file_changes;
inline FileChanges& CurrentFileChanges() { return *current_file_changes; }

}  // namespace vaultrax::platform
