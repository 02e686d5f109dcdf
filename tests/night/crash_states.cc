#include "tests/night/crash_states.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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

// Each thing a power cut may or may not keep, asked in a fixed order per file.
enum class Decision { kExists, kTruncation, kLength, kSector };
using Decide = std::function<bool(Decision, std::size_t change)>;

// The pending changes of one file over its durable bytes, each kept or not
// as decide says: a truncation whole; an append's new length (its data past
// the old end shows only with it); every 512-byte sector of every write on
// its own, so that the sectors of the writes reach the disk in any order.
// Empty when the file is not there at all.
std::optional<std::string> Settle(const FileModel& file, const Decide& decide) {
  if (!file.durable_exists && (!file.live_exists || !decide(Decision::kExists, 0))) return std::nullopt;
  std::string bytes = file.durable;
  for (std::size_t i = 0; i < file.pending.size(); ++i) {
    const Pending& change = file.pending[i];
    if (change.kind == CallKind::kTruncate) {
      if (decide(Decision::kTruncation, i)) bytes.resize(change.length, '\0');
      continue;
    }
    const std::uint64_t end = change.offset + change.bytes.size();
    const bool append = change.kind == CallKind::kAppend;
    const bool length = append && decide(Decision::kLength, i);
    if (length && bytes.size() < end) bytes.resize(end, '\0');
    // Torn at sector boundaries of the file, not of the write.
    for (std::uint64_t at = change.offset; at < end;) {
      std::uint64_t next = std::min(end, (at / kSector + 1) * kSector);
      const std::uint64_t from = at;
      at = next;
      if (!decide(Decision::kSector, i)) continue;
      if (append && !length) next = std::min<std::uint64_t>(next, bytes.size());
      if (next > from) WriteAt(bytes, from, std::string_view(change.bytes).substr(from - change.offset, next - from));
    }
  }
  return bytes;
}

enum class Keep { kNothing, kEverything, kSomeOperations, kSomeSectors, kAPrefix };

class SeedChooser {
 public:
  explicit SeedChooser(std::uint32_t seed) : seed_(seed), random_(seed) {}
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

// The pending changes of one file applied over its durable bytes, as the
// mode says: the default sample, each change torn or kept whole.
std::string SettleSampled(const FileModel& file, Keep mode, SeedChooser& chooser) {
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

// The seeded sampler of every decision: per file a way of keeping, the
// first two seeds the extremes (0 keeps no unsynced change, 1 all).
class DecisionChooser {
 public:
  explicit DecisionChooser(std::uint32_t seed) : seed_(seed), random_(seed) {}
  Decide ForFile(const FileModel& file) {
    mode_ = seed_ == 0 ? Keep::kNothing : seed_ == 1 ? Keep::kEverything : static_cast<Keep>(random_() % 5);
    prefix_ = std::uniform_int_distribution<std::size_t>(0, file.pending.size())(random_);
    whole_.clear();
    for (std::size_t i = 0; i < file.pending.size(); ++i) whole_.push_back(Coin());
    return [this](Decision decision, std::size_t change) {
      switch (mode_) {
        case Keep::kNothing: return false;
        case Keep::kEverything: return true;
        case Keep::kSomeOperations: return decision == Decision::kExists ? Coin() : whole_[change];
        case Keep::kSomeSectors: return Coin();
        case Keep::kAPrefix: return decision == Decision::kExists ? Coin() : change < prefix_;
      }
      return false;
    };
  }

 private:
  bool Coin() { return (random_() & 1) != 0; }
  std::uint32_t seed_;
  std::mt19937 random_;
  Keep mode_ = Keep::kNothing;
  std::size_t prefix_ = 0;
  std::vector<bool> whole_;
};

// Every outcome of one file, told apart, or nothing when its decisions
// have more than `most` combinations.
std::optional<std::vector<std::optional<std::string>>> EveryOutcome(const FileModel& file, std::size_t most) {
  std::set<std::optional<std::string>> outcomes;
  std::vector<bool> path;  // the decisions of this combination, in order
  for (std::size_t tried = 0;; ++tried) {
    if (tried == most) return std::nullopt;
    std::size_t next = 0;
    outcomes.insert(Settle(file, [&](Decision, std::size_t) {
      if (next == path.size()) path.push_back(false);
      return static_cast<bool>(path[next++]);
    }));
    path.resize(next);
    while (!path.empty() && path.back()) path.pop_back();
    if (path.empty()) break;
    path.back() = true;
  }
  return std::vector<std::optional<std::string>>(outcomes.begin(), outcomes.end());
}

// The files as the first `calls` calls of the log leave them.
// A pending write's sectors that change nothing whatever else is kept
// (bytes the durable file already holds, where no pending change reaches)
// are left out; the rest go in one sector each.
void AddSectors(FileModel& file, const Pending& write) {
  const bool truncated = std::any_of(file.pending.begin(), file.pending.end(),
                                     [](const Pending& change) { return change.kind == CallKind::kTruncate; });
  const std::uint64_t end = write.offset + write.bytes.size();
  for (std::uint64_t at = write.offset; at < end;) {
    const std::uint64_t next = std::min(end, (at / kSector + 1) * kSector);
    const std::string_view piece = std::string_view(write.bytes).substr(at - write.offset, next - at);
    const bool reached = std::any_of(file.pending.begin(), file.pending.end(), [&](const Pending& change) {
      return change.offset < next && at < change.offset + change.bytes.size();
    });
    if (truncated || reached || next > file.durable.size() || file.durable.compare(at, piece.size(), piece) != 0) {
      file.pending.push_back({write.kind, at, 0, std::string(piece)});
    }
    at = next;
  }
}

// The files as the first `calls` calls of the log leave them; with
// by_sector, the writes as AddSectors keeps them.
std::map<std::string, FileModel> ModelAfter(const DirState& before, const std::vector<LoggedCall>& log,
                                           std::size_t calls, bool by_sector) {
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
        if (by_sector) {
          AddSectors(file, {CallKind::kWriteAt, call.offset, 0, call.bytes});
        } else {
          file.pending.push_back({CallKind::kWriteAt, call.offset, 0, call.bytes});
        }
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
  return files;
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
  SeedChooser chooser(seed);
  DirState after;
  for (const auto& [name, file] : ModelAfter(before, log, calls, false)) {
    const Keep mode = chooser.ModeForFile();
    bool exists = file.durable_exists;
    if (!exists && file.live_exists) exists = mode == Keep::kEverything || (mode != Keep::kNothing && chooser.Coin());
    if (!exists) continue;
    after[name] = SettleSampled(file, mode, chooser);
  }
  return after;
}

CrashStates::CrashStates(const DirState& before, const std::vector<LoggedCall>& log, std::size_t calls,
                         std::size_t most_per_file)
    : before_(before), log_(&log), calls_(calls) {
  count_ = 1;
  for (const auto& [name, file] : ModelAfter(before, log, calls, true)) {
    auto outcomes = EveryOutcome(file, most_per_file);
    if (!outcomes) {
      count_ = 0;
      outcomes_.clear();
      return;
    }
    count_ = outcomes->size() > kTooMany / count_ ? kTooMany : count_ * outcomes->size();
    outcomes_.emplace_back(name, std::move(*outcomes));
  }
}

DirState CrashStates::State(std::uint64_t index) const {
  DirState state;
  for (const auto& [name, outcomes] : outcomes_) {
    const std::optional<std::string>& outcome = outcomes[index % outcomes.size()];
    index /= outcomes.size();
    if (outcome) state[name] = *outcome;
  }
  return state;
}

DirState CrashStates::Sample(std::uint32_t seed) const {
  DecisionChooser chooser(seed);
  DirState after;
  for (const auto& [name, file] : ModelAfter(before_, *log_, calls_, true)) {
    if (std::optional<std::string> bytes = Settle(file, chooser.ForFile(file))) after[name] = std::move(*bytes);
  }
  return after;
}

}  // namespace vaultrax::testing
