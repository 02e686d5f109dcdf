// File changes that go to the disk, each write-side call shown first to a
// watcher that may stop it: the fault injector and the recorder are two
// watchers. They live in the child of a forked run (night_runner.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/file_changes.h"

namespace vaultrax::testing {

enum class CallKind : std::uint8_t {
  kOpen = 1,
  kWriteAt,
  kAppend,
  kTruncate,
  kReserve,
  kSync,
  kSyncData,
  kMapShared,
  kClose,
  kPublish,
  kRemove,
  // Not a call: the bytes of a shared mapping that changed since it was last
  // looked at (stores to it are no calls), logged ahead of the call that
  // follows them.
  kMappedBytes = 100,
};
const char* CallName(CallKind kind);

// A range of a file mapped shared, as the inner implementation gave it.
struct Mapping {
  std::string path;
  std::uint64_t offset = 0;
  std::span<std::uint8_t> bytes;
};

struct WriteCall {
  explicit WriteCall(CallKind kind_of, std::uint64_t offset_of = 0, std::uint64_t length_of = 0,
                     std::span<const std::uint8_t> bytes_of = {})
      : kind(kind_of), offset(offset_of), length(length_of), bytes(bytes_of) {}
  CallKind kind{};
  std::string path;          // the host path the file had at its open; Publish: the target
  int flags = 0;             // Open
  std::uint64_t offset = 0;  // WriteAt, Append (where it lands), Reserve, MapShared
  std::uint64_t length = 0;  // Truncate, Reserve, MapShared
  std::span<const std::uint8_t> bytes;  // WriteAt, Append; Publish: the whole new content, its zeros too
  std::string temp_path;     // Publish
  const std::vector<Mapping>* mappings = nullptr;  // every mapping made so far
};

// A watcher returns kIoOk to let the call go to the disk, or the DOS-style
// number it fails with, the call not made.
using Watcher = std::function<int(const WriteCall&)>;

class WatchedChanges final : public platform::FileChanges {
 public:
  explicit WatchedChanges(Watcher watcher, platform::FileChanges& inner = platform::DiskChanges());

  int Open(const std::string& dos_name, int flags, platform::RecordFile& file) override;
  int ReadAt(platform::RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  int WriteAt(platform::RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  int Append(platform::RecordFile& file, std::span<const std::uint8_t> bytes) override;
  bool AppendedEnd(platform::RecordFile& file, std::uint64_t& end) override { return inner_.AppendedEnd(file, end); }
  bool WatchAppends(platform::RecordFile& file) override { return inner_.WatchAppends(file); }
  void EndAppendWatch() override { inner_.EndAppendWatch(); }
  int Length(platform::RecordFile& file, std::uint64_t& length) override;
  bool Unchangeable(platform::RecordFile& file) override;
  int Truncate(platform::RecordFile& file, std::uint64_t length) override;
  // No change to a file: not watched.
  int HoldAgainstWriters(platform::RecordFile& file) override { return inner_.HoldAgainstWriters(file); }
  int ReleaseWriters(platform::RecordFile& file) override { return inner_.ReleaseWriters(file); }
  int Reserve(platform::RecordFile& file, std::uint64_t offset, std::uint64_t length) override;
  int Sync(platform::RecordFile& file) override;
  int SyncData(platform::RecordFile& file) override;
  int MapShared(platform::RecordFile& file, std::uint64_t offset, std::size_t length,
                std::span<std::uint8_t>& mapping) override;
  // Changes no byte of a file: not watched, but done, so that the cuts see
  // the pages read again from the file.
  void GiveBackMapped(std::span<std::uint8_t> part) override { inner_.GiveBackMapped(part); }
  int Close(platform::RecordFile& file) override;
  int ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) override;
  int Publish(const std::string& temp_name, const std::string& dos_name, platform::Pieces pieces,
              std::uint64_t size) override;
  int Remove(const std::string& dos_name) override;

 private:
  struct OpenFile {
    std::string path;
    bool written = false;
  };
  // RecordFile::handle is the inner implementation's number: files are
  // told apart by it while open.
  OpenFile& Known(const platform::RecordFile& file);
  int Watch(const WriteCall& call) { return watcher_(call); }
  int OnFile(platform::RecordFile& file, WriteCall call);

  Watcher watcher_;
  platform::FileChanges& inner_;
  std::map<int, OpenFile> files_;
  std::vector<Mapping> mappings_;
};

enum class Fault { kKill, kDiskFull, kIoError };
const char* FaultName(Fault fault);

// Stops the at-th write-side call (1-based): a kill before it is made, or a
// failure as the disk reports ENOSPC or EIO, the call not made. A kill at a
// Publish may first leave the temporary file half written, as a kill inside
// its write would.
struct FaultPlan {
  std::size_t at = 0;  // 0: none
  Fault fault = Fault::kKill;
  bool torn_publish = false;
};
Watcher FaultInjector(FaultPlan plan);

// Logs every write-side call before it is made, and the changed bytes of
// each shared mapping ahead of every later call, to log_path with one
// write(2) per call, so that the log survives a kill at any point.
// Then passes the call to next, when given.
Watcher Recorder(const std::string& log_path, Watcher next = {});

}  // namespace vaultrax::testing
