// What a power cut may leave of a directory, worked out from the state
// before a recorded run and the log of its write-side calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/night/watched_changes.h"

namespace vaultrax::testing {

struct LoggedCall {
  CallKind kind{};
  int flags = 0;
  std::string name;  // the file's name within its directory
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string bytes;
};

std::vector<LoggedCall> ReadCallLog(const std::string& log_path);
// The calls alone, without the logged bytes of mappings.
std::size_t CallCount(const std::vector<LoggedCall>& log);
// The index in log of the n-th call (0-based), or log.size() past the last.
std::size_t CallIndex(const std::vector<LoggedCall>& log, std::size_t n);

// Regular files of a directory by name; subdirectories are not looked at.
using DirState = std::map<std::string, std::string>;
DirState ReadDirState(const std::string& directory);
// The directory made to hold exactly the state.
void WriteDirState(const std::string& directory, const DirState& state);

// The directory after the first `calls` calls of the log, as a power cut
// then leaves it: what was synced is there, a Publish or a Remove whole
// (they flush their directory); of every write since its file's last sync
// any subset of its 512-byte sectors, applied in order; of an append its
// data, or its new length with zeros, or nothing; of a truncation either
// length; of a file created since the last flush of it or of its directory,
// perhaps nothing at all. Mapped bytes are writes like the others.
// The first two seeds are the extremes: 0 keeps no unsynced change, 1 all.
DirState CrashState(const DirState& before, const std::vector<LoggedCall>& log, std::size_t calls,
                    std::uint32_t seed);

// The whole of what a power cut may leave, of which CrashState's are some:
// every 512-byte sector of every unsynced write kept or not on its own (so
// in any order), an append's new length kept or not on its own (its data
// shows only within a length that reached the disk; the length without the
// data leaves zeros), each truncation kept or not, a file made since its
// directory's flush there or not. The outcomes of each file are told apart
// and the states are their combinations, each once; where one file's
// changes have more than most_per_file combinations they are not counted,
// and only Sample serves.
class CrashStates {
 public:
  static constexpr std::uint64_t kTooMany = std::uint64_t{1} << 40;
  CrashStates(const DirState& before, const std::vector<LoggedCall>& log, std::size_t calls,
              std::size_t most_per_file = 4096);
  // How many there are (kTooMany at most), or 0 when not counted.
  std::uint64_t Count() const { return count_; }
  // State index of Count().
  DirState State(std::uint64_t index) const;
  // A seeded one: per file a way of keeping, as CrashState's seeds; 0 and 1 the extremes.
  DirState Sample(std::uint32_t seed) const;

 private:
  DirState before_;
  const std::vector<LoggedCall>* log_;
  std::size_t calls_;
  std::uint64_t count_ = 0;
  std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>> outcomes_;
};

}  // namespace vaultrax::testing
