#include "tests/night/crash_states.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/harness.h"

namespace vaultrax::testing {
namespace {

constexpr std::uint64_t kSector = 512;

template <typename Number>
Number Take(const std::string& log, std::size_t& at) {
  if (at + sizeof(Number) > log.size()) throw std::runtime_error("call log cut short");
  Number value;
  std::memcpy(&value, log.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

std::string TakeBytes(const std::string& log, std::size_t& at) {
  const auto size = Take<std::uint32_t>(log, at);
  if (at + size > log.size()) throw std::runtime_error("call log cut short");
  std::string bytes = log.substr(at, size);
  at += size;
  return bytes;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteAt(std::string& file, std::uint64_t offset, std::string_view bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

struct Pending {
  CallKind kind;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string bytes;
};

struct FileModel {
  bool durable_exists = false;
  std::string durable;
  bool live_exists = false;
  std::string live;
  std::vector<Pending> pending;
};

enum class Keep { kNothing, kEverything, kSomeOperations, kSomeSectors, kAPrefix };

class Chooser {
 public:
  explicit Chooser(std::uint32_t seed) : seed_(seed), random_(seed) {}
  Keep ModeForFile() {
    if (seed_ == 0) return Keep::kNothing;
    if (seed_ == 1) return Keep::kEverything;
    return static_cast<Keep>(random_() % 5);
  }
  bool OneIn(unsigned n) { return random_() % n == 0; }
  bool Coin() { return (random_() & 1) != 0; }
  std::size_t UpTo(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random_); }

 private:
  std::uint32_t seed_;
  std::mt19937 random_;
};

// The pending changes of one file applied over its durable bytes, as the mode says.
std::string Settle(const FileModel& file, Keep mode, Chooser& chooser) {
  std::string bytes = file.durable;
  const std::size_t keep_up_to = mode == Keep::kAPrefix ? chooser.UpTo(file.pending.size()) : file.pending.size();
  for (std::size_t i = 0; i < file.pending.size(); ++i) {
    const Pending& change = file.pending[i];
    bool whole = false;
    bool sectors = false;
    switch (mode) {
      case Keep::kNothing: break;
      case Keep::kEverything: whole = true; break;
      case Keep::kSomeOperations: whole = chooser.Coin(); break;
      case Keep::kSomeSectors: sectors = true; break;
      case Keep::kAPrefix: whole = i < keep_up_to; break;
    }
    if (change.kind == CallKind::kTruncate) {
      if (whole || (sectors && chooser.Coin())) bytes.resize(change.length, '\0');
      continue;
    }
    if (!whole && !sectors) continue;
    if (change.kind == CallKind::kAppend && sectors && chooser.OneIn(3)) {
      // The new length reached the disk, its data did not.
      if (bytes.size() < change.offset + change.bytes.size()) bytes.resize(change.offset + change.bytes.size(), '\0');
      continue;
    }
    if (whole) {
      WriteAt(bytes, change.offset, change.bytes);
      continue;
    }
    // Torn at sector boundaries of the file, not of the write.
    std::uint64_t at = change.offset;
    const std::uint64_t end = change.offset + change.bytes.size();
    bool any = false;
    while (at < end) {
      const std::uint64_t next = std::min(end, (at / kSector + 1) * kSector);
      if (chooser.Coin()) {
        WriteAt(bytes, at, std::string_view(change.bytes).substr(at - change.offset, next - at));
        any = true;
      }
      at = next;
    }
    // An append's length is one with its call: all of it, with zeros where
    // its sectors did not come through, or none of it.
    if (change.kind == CallKind::kAppend && (any || chooser.Coin()) && bytes.size() < end) bytes.resize(end, '\0');
  }
  return bytes;
}

}  // namespace

std::vector<LoggedCall> ReadCallLog(const std::string& log_path) {
  const std::string log = ReadFile(log_path);
  std::vector<LoggedCall> calls;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t start = at;
    const auto size = Take<std::uint32_t>(log, at);
    LoggedCall call;
    call.kind = static_cast<CallKind>(Take<std::uint8_t>(log, at));
    call.flags = Take<std::int32_t>(log, at);
    call.offset = Take<std::uint64_t>(log, at);
    call.length = Take<std::uint64_t>(log, at);
    call.name = BaseName(TakeBytes(log, at));
    call.bytes = TakeBytes(log, at);
    if (at != start + size) throw std::runtime_error("call log damaged");
    calls.push_back(std::move(call));
  }
  return calls;
}

std::size_t CallCount(const std::vector<LoggedCall>& log) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [](const LoggedCall& call) { return call.kind != CallKind::kMappedBytes; }));
}

std::size_t CallIndex(const std::vector<LoggedCall>& log, std::size_t n) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind == CallKind::kMappedBytes) continue;
    if (n-- == 0) return i;
  }
  return log.size();
}

DirState ReadDirState(const std::string& directory) {
  DirState state;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) state[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return state;
}

void WriteDirState(const std::string& directory, const DirState& state) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file() && !state.contains(entry.path().filename().string())) {
      std::filesystem::remove(entry.path());
    }
  }
  for (const auto& [name, bytes] : state) {
    std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + directory + "/" + name);
  }
}

DirState CrashState(const DirState& before, const std::vector<LoggedCall>& log, std::size_t calls,
                    std::uint32_t seed) {
  std::map<std::string, FileModel> files;
  for (const auto& [name, bytes] : before) files[name] = FileModel{true, bytes, true, bytes, {}};
  // A directory flush makes every entry made before it durable.
  const auto directory_flushed = [&] {
    for (auto& [name, file] : files) {
      if (file.live_exists && !file.durable_exists) {
        file.durable_exists = true;
        file.durable.clear();  // its data still waits for its own flush
      }
    }
  };
  const std::size_t end = CallIndex(log, calls);
  for (std::size_t i = 0; i < end; ++i) {
    const LoggedCall& call = log[i];
    FileModel& file = files[call.name];
    switch (call.kind) {
      case CallKind::kOpen:
        if (!file.live_exists && (call.flags & O_CREAT) != 0) {
          file.live_exists = true;
          file.live.clear();
          file.pending.clear();
        }
        break;
      case CallKind::kWriteAt:
      case CallKind::kMappedBytes:
        WriteAt(file.live, call.offset, call.bytes);
        file.pending.push_back({CallKind::kWriteAt, call.offset, 0, call.bytes});
        break;
      case CallKind::kAppend:
        WriteAt(file.live, call.offset, call.bytes);
        file.pending.push_back({CallKind::kAppend, call.offset, 0, call.bytes});
        break;
      case CallKind::kTruncate:
        file.live.resize(call.length, '\0');
        file.pending.push_back({CallKind::kTruncate, 0, call.length, {}});
        break;
      case CallKind::kSync:
      case CallKind::kSyncData:
        // A flushed new file has its entry on the disk too (ext4 commits both).
        file.durable_exists = file.live_exists;
        file.durable = file.live;
        file.pending.clear();
        break;
      case CallKind::kPublish:
        file = FileModel{true, call.bytes, true, call.bytes, {}};
        directory_flushed();
        break;
      case CallKind::kRemove:
        file = FileModel{};
        directory_flushed();
        break;
      case CallKind::kReserve:
      case CallKind::kMapShared:
      case CallKind::kClose:
        break;
    }
  }
  Chooser chooser(seed);
  DirState after;
  for (const auto& [name, file] : files) {
    const Keep mode = chooser.ModeForFile();
    bool exists = file.durable_exists;
    if (!exists && file.live_exists) exists = mode == Keep::kEverything || (mode != Keep::kNothing && chooser.Coin());
    if (!exists) continue;
    after[name] = Settle(file, mode, chooser);
  }
  return after;
}

}  // namespace vaultrax::testing
