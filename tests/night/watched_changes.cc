/*
 * Stands between a program and the FileChanges that does its work, describing a change in a
 * WriteCall and showing it to a watcher before passing it on. A code other than kIoOk from the
 * watcher goes back to the program, and the inner call is not made. Reads and length queries pass
 * unwatched. Paths are kept by handle from Open to Close, and shared mappings are listed so that a
 * watcher can see bytes that change without a call. FaultInjector and Recorder build two such
 * watchers, and a Recorder can run another watcher before it logs.
 */
#include "tests/night/watched_changes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "recovery/night_history.h"

namespace vaultrax::testing {

const char* CallName(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen: return "Open";
    case CallKind::kWriteAt: return "WriteAt";
    case CallKind::kAppend: return "Append";
    case CallKind::kTruncate: return "Truncate";
    case CallKind::kReserve: return "Reserve";
    case CallKind::kSync: return "Sync";
    case CallKind::kSyncData: return "SyncData";
    case CallKind::kMapShared: return "MapShared";
    case CallKind::kClose: return "Close";
    case CallKind::kPublish: return "Publish";
    case CallKind::kRemove: return "Remove";
    case CallKind::kMappedBytes: return "MappedBytes";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn about a
  // kind left out above.
  return "?";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kKill: return "kill";
    case Fault::kDiskFull: return "ENOSPC";
    case Fault::kIoError: return "EIO";
  }
  return "?";
}

WatchedChanges::WatchedChanges(Watcher watcher, platform::FileChanges& inner)
    : watcher_(std::move(watcher)), inner_(inner) {}

// A handle that Open did not enter gets a fresh entry here instead of an error.
WatchedChanges::OpenFile& WatchedChanges::Known(const platform::RecordFile& file) { return files_[file.handle]; }

// Marks the file written before the watcher answers, so even a refused change makes the later
// Close a watched call.
int WatchedChanges::OnFile(platform::RecordFile& file, WriteCall call) {
  OpenFile& known = Known(file);
  known.written = true;
  call.path = known.path;
  call.mappings = &mappings_;
  return Watch(call);
}

int WatchedChanges::Open(const std::string& dos_name, int flags, platform::RecordFile& file) {
  WriteCall call(CallKind::kOpen);
  call.path = platform::ResolveDosName(dos_name);
  call.flags = flags;
  call.mappings = &mappings_;
  // Every open the file changes see is for writing (O_RDWR or O_WRONLY).
  if (const int code = Watch(call); code != kIoOk) return code;
  const int code = inner_.Open(dos_name, flags, file);
  // Entered only once the inner open has succeeded, as the handle is not known before that. The
  // file starts as unwritten.
  if (code == kIoOk) files_[file.handle] = OpenFile{call.path, false};
  return code;
}

int WatchedChanges::ReadAt(platform::RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  return inner_.ReadAt(file, offset, bytes);
}

int WatchedChanges::WriteAt(platform::RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (const int code = OnFile(file, WriteCall(CallKind::kWriteAt, offset, 0, bytes)); code != kIoOk) {
    return code;
  }
  return inner_.WriteAt(file, offset, bytes);
}

int WatchedChanges::Append(platform::RecordFile& file, std::span<const std::uint8_t> bytes) {
  // Where it lands: nothing else appends while a test runs a night.
  std::uint64_t end = 0;
  // A failure to get the length ends the append here, before the watcher has seen or counted it.
  if (const int code = inner_.Length(file, end); code != kIoOk) return code;
  if (const int code = OnFile(file, WriteCall(CallKind::kAppend, end, 0, bytes)); code != kIoOk) {
    return code;
  }
  return inner_.Append(file, bytes);
}

int WatchedChanges::Length(platform::RecordFile& file, std::uint64_t& length) { return inner_.Length(file, length); }

bool WatchedChanges::Unchangeable(platform::RecordFile& file) { return inner_.Unchangeable(file); }

int WatchedChanges::Truncate(platform::RecordFile& file, std::uint64_t length) {
  if (const int code = OnFile(file, WriteCall(CallKind::kTruncate, 0, length)); code != kIoOk) return code;
  return inner_.Truncate(file, length);
}

int WatchedChanges::Reserve(platform::RecordFile& file, std::uint64_t offset, std::uint64_t length) {
  if (const int code = OnFile(file, WriteCall(CallKind::kReserve, offset, length)); code != kIoOk) {
    return code;
  }
  return inner_.Reserve(file, offset, length);
}

int WatchedChanges::Sync(platform::RecordFile& file) {
  if (const int code = OnFile(file, WriteCall(CallKind::kSync)); code != kIoOk) return code;
  return inner_.Sync(file);
}

int WatchedChanges::SyncData(platform::RecordFile& file) {
  if (const int code = OnFile(file, WriteCall(CallKind::kSyncData)); code != kIoOk) return code;
  return inner_.SyncData(file);
}

int WatchedChanges::MapShared(platform::RecordFile& file, std::uint64_t offset, std::size_t length,
                              std::span<std::uint8_t>& mapping) {
  if (const int code = OnFile(file, WriteCall(CallKind::kMapShared, offset, length));
      code != kIoOk) {
    return code;
  }
  const int code = inner_.MapShared(file, offset, length, mapping);
  // Listed after the inner call, so the watcher's look at the MapShared call itself does not yet
  // include this mapping; the next watched call does. Close takes nothing off the list, which
  // keeps positions stable for Recorder.
  if (code == kIoOk) mappings_.push_back({Known(file).path, offset, mapping});
  return code;
}

int WatchedChanges::Close(platform::RecordFile& file) {
  const auto found = files_.find(file.handle);
  // A file opened and closed with no change between gives no Close call to the watcher. When the
  // watcher refuses a Close, the entry stays and the inner file is not closed.
  if (found != files_.end() && found->second.written) {
    if (const int code = OnFile(file, WriteCall(CallKind::kClose)); code != kIoOk) return code;
  }
  if (found != files_.end()) files_.erase(found);
  return inner_.Close(file);
}

int WatchedChanges::ReadWhole(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) {
  return inner_.ReadWhole(dos_name, max_size, bytes);
}

int WatchedChanges::Publish(const std::string& temp_name, const std::string& dos_name, platform::Pieces pieces,
                            std::uint64_t size) {
  // The nights' history lies outside the game: kills and cuts of it are
  // the history's own tests. Watched, it would move every draw made over
  // the night's calls.
  if (dos_name.ends_with(kHistoryName)) return inner_.Publish(temp_name, dos_name, pieces, size);
  // The pieces are joined because a watcher gets the content as one run of bytes, padded with
  // zeros up to size: pieces of 10 bytes with a size of 16 gain 6 zeros. The inner call still gets
  // the pieces as they came.
  std::vector<std::uint8_t> content;
  for (const auto& piece : pieces) content.insert(content.end(), piece.begin(), piece.end());
  if (content.size() < size) content.resize(size, 0);
  WriteCall call(CallKind::kPublish, 0, 0, content);
  call.path = platform::ResolveDosName(dos_name);
  call.temp_path = platform::ResolveDosName(temp_name);
  call.mappings = &mappings_;
  if (const int code = Watch(call); code != kIoOk) return code;
  return inner_.Publish(temp_name, dos_name, pieces, size);
}

int WatchedChanges::Remove(const std::string& dos_name) {
  WriteCall call(CallKind::kRemove);
  call.path = platform::ResolveDosName(dos_name);
  call.mappings = &mappings_;
  if (const int code = Watch(call); code != kIoOk) return code;
  return inner_.Remove(dos_name);
}

namespace {

// What a kill inside the temporary file's write leaves: its first half.
void LeaveHalfWritten(const WriteCall& call) {
  // Only the temporary name is touched, so the published file keeps its old content. Five bytes of
  // content leave two. If the open fails, the kill simply leaves no half file.
  const int descriptor = ::open(call.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(descriptor, call.bytes.data(), call.bytes.size() / 2);
  ::close(descriptor);
}

void Put(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Written in the machine's own byte order and at the exact width of Number, so a change of type
// here changes the log's layout.
template <typename Number>
void PutNumber(std::vector<std::uint8_t>& out, Number value) {
  Put(out, &value, sizeof value);
}

// Offset and bytes come apart from the call because a mapped sector supplies its own. The path and
// the bytes each follow their length.
void PutEntry(std::vector<std::uint8_t>& out, CallKind kind, const WriteCall& call, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  PutNumber<std::uint32_t>(out, 0);  // the entry's size, filled in below
  PutNumber(out, static_cast<std::uint8_t>(kind));
  PutNumber(out, static_cast<std::int32_t>(call.flags));
  PutNumber(out, offset);
  PutNumber(out, call.length);
  PutNumber(out, static_cast<std::uint32_t>(call.path.size()));
  Put(out, call.path.data(), call.path.size());
  PutNumber(out, static_cast<std::uint32_t>(bytes.size()));
  Put(out, bytes.data(), bytes.size());
  const auto size = static_cast<std::uint32_t>(out.size() - start);
  // The size counts its own four bytes. It is copied in at start, not at 0, since out may already
  // hold earlier entries, and by memcpy because start need not be aligned.
  std::memcpy(out.data() + start, &size, sizeof size);
}

constexpr std::size_t kSector = 512;

// In the child, under the program's frames: no exception may pass them.
[[noreturn]] void Abandon(const std::string& why) {
  const std::string line = "recorder: " + why + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  ::_exit(125);
}

// A descriptor of -1 means the log is not open yet. The entries of seen match the call's mappings
// by position.
struct RecorderState {
  int descriptor = -1;
  std::vector<std::vector<std::uint8_t>> seen;  // the last logged bytes of each mapping
};

}  // namespace

Watcher FaultInjector(FaultPlan plan) {
  // Shared, so that copies of the watcher go on with one count.
  auto calls = std::make_shared<std::size_t>(0);
  return [plan, calls](const WriteCall& call) {
    // Calls count from 1, and 0 means no fault. With at = 3 two calls pass, the third is hit and
    // later ones pass again.
    if (plan.at == 0 || ++*calls != plan.at) return kIoOk;
    switch (plan.fault) {
      case Fault::kKill:
        // The kill comes before the inner call, so without this a killed publish would leave no
        // trace of its temporary file.
        if (plan.torn_publish && call.kind == CallKind::kPublish) LeaveHalfWritten(call);
        ::raise(SIGKILL);
        return kIoOk;
      case Fault::kDiskFull:
        return DosErrorFromErrno(ENOSPC, IoDirection::kWrite);
      case Fault::kIoError:
        return DosErrorFromErrno(EIO, IoDirection::kWrite);
    }
    return kIoOk;
  };
}

Watcher Recorder(const std::string& log_path, Watcher next) {
  auto state = std::make_shared<RecorderState>();
  return [log_path, next, state](const WriteCall& call) {
    if (next) {
      // A refused call is not logged, as it never reaches the files. Mapped bytes changed by then
      // are picked up at the next logged call.
      if (const int code = next(call); code != kIoOk) return code;
    }
    if (state->descriptor < 0) {
      // Opened at the first call to be logged, and for appending, so an existing log is extended.
      state->descriptor = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (state->descriptor < 0) Abandon("cannot open the call log " + log_path);
    }
    std::vector<std::uint8_t> out;
    // Stores into a mapping make no call, so they are found by comparison and logged ahead of the
    // call they came before. Those made after the last logged call do not appear.
    if (call.mappings != nullptr) {
      state->seen.resize(call.mappings->size());
      for (std::size_t m = 0; m < call.mappings->size(); ++m) {
        const Mapping& mapping = (*call.mappings)[m];
        std::vector<std::uint8_t>& seen = state->seen[m];
        // Nothing seen yet means a new mapping, which is logged whole as the starting point.
        const bool first = seen.empty();
        for (std::size_t at = 0; at < mapping.bytes.size(); at += kSector) {
          // A mapping of 1300 bytes is compared as 512, 512 and 276. A change at byte 600 logs
          // just the second part, at the mapping's offset plus 512.
          const std::size_t size = std::min(kSector, mapping.bytes.size() - at);
          const auto sector = mapping.bytes.subspan(at, size);
          if (!first && std::memcmp(seen.data() + at, sector.data(), size) == 0) continue;
          WriteCall mapped(CallKind::kMappedBytes);
          mapped.path = mapping.path;
          PutEntry(out, CallKind::kMappedBytes, mapped, mapping.offset + at, sector);
        }
        seen.assign(mapping.bytes.begin(), mapping.bytes.end());
      }
    }
    PutEntry(out, call.kind, call, call.offset, call.bytes);
    // The changed sectors and the call go out in one write. A short write ends the process, since
    // seen already counts those sectors as logged.
    if (::write(state->descriptor, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      Abandon("cannot write the call log " + log_path);
    }
    return kIoOk;
  };
}

}  // namespace vaultrax::testing
