// Runs the real vaultrax binary in a scratch directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/scoped_temp_dir.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {

// A fresh directory, removed with everything in it when the test ends.
using ScratchDir = platform::ScopedTempDir;

struct RunResult {
  int exit_code = -1;     // -1 when ended by a signal
  int signal = 0;
  std::string out;        // standard output
  std::string err;        // standard error
};

struct RunOptions {
  std::string cwd;
  std::string fake_time;             // "YYYY-MM-DD hh:mm:ss": run under faketime, clock frozen
  std::vector<std::string> wrapper;  // a command put in front, e.g. strace with fault injection
  std::string stdout_path;           // standard output to this file instead of a pipe
  bool terminal = false;             // standard output on a pseudo-terminal
  bool closed_stdout = false;        // standard output a pipe that nobody reads
  std::vector<std::pair<std::string, std::string>> environment;  // set for the child, in this order
};

// Reads both pipes to their end without letting either fill up, and closes
// them; a descriptor of -1 is no pipe.
void DrainPipes(int out_fd, int err_fd, std::string& out, std::string& err);

// The vaultrax binary with its arguments. Runs start with umask 022.
RunResult RunVaultrax(const std::vector<std::string>& arguments, const RunOptions& options);
// The binary run in dir with its clock running, a wrapper in front.
RunResult RunIn(const ScratchDir& dir, const std::vector<std::string>& arguments,
                std::vector<std::string> wrapper = {});
// The same with its clock frozen at fake_time ("YYYY-MM-DD hh:mm:ss").
RunResult RunFrozenIn(const ScratchDir& dir, const std::string& fake_time, const std::vector<std::string>& arguments,
                      std::vector<std::string> wrapper = {});
// Any command.
RunResult RunCommand(const std::vector<std::string>& command, const RunOptions& options);

// The first `count` dice rolls of a run under faketime at fake_time, worked
// out from the clock that faketime shows a program.
std::vector<int> DiceRollsAt(const std::string& fake_time, int count);

std::string BinaryPath();
// The demo game with one message and one news record and a game day that
// needs no write-back: only the robbery writes.
tools::GameSpec RobberyOnlyDemo();
// Empty where another user may run the program under test, else why not:
// every directory above it must let others through, and a checkout under a
// home of mode 700 does not.
std::string WhyOthersCannotRunIt();
std::string MakeGamePath();

// The banner and blank line that open every run's output, as plain text.
const std::string& BannerText();
// The help screen after the banner, as plain text.
const std::string& HelpText();

// What a directory holds, entry by entry: kind, bytes, size, time and inode.
struct SnapshotEntry {
  mode_t mode = 0;
  std::string bytes;  // a link's target for a symbolic link
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  ino_t inode = 0;
  bool operator==(const SnapshotEntry&) const = default;
};
using Snapshot = std::map<std::string, SnapshotEntry>;  // by path below the directory
Snapshot TakeSnapshot(const std::string& directory);

// The records a night writes, built by their layout's offsets written out
// by hand, so that a test never takes them from the code under test.
inline constexpr std::size_t kMessageRecordSize = 186;
inline constexpr std::size_t kNewsRecordSize = 182;
// A text field: its length byte, then its text.
std::string Counted(const std::string& text);
std::string MessageRecord(std::uint16_t to, std::int16_t code, const std::string& text, const std::string& time,
                          const std::string& date);
std::string NewsRecord(const std::string& text, const std::string& time, const std::string& date);

// The Real48 at offset, decoded by the format's definition, independently of the program.
double Real48At(const std::string& bytes, std::size_t offset);

// The binary run in dir while a process of its own, as another program
// would, holds an fcntl lock (F_SETLK or F_OFD_SETLK, of type F_RDLCK or
// F_WRLCK) on the range of TWUSER.DAT; exit code -2 when it could not.
RunResult RunWhileTwuserLocked(const ScratchDir& dir, const std::vector<std::string>& arguments, int command,
                               short type, off_t start, off_t length);

// The bytes of the game's five files that exist in dir, by name.
std::map<std::string, std::string> GameBytes(const ScratchDir& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// strace in front of the command, failing the n-th matching call with the
// errno; only calls on path count, or every such call when path is empty.
std::vector<std::string> InjectFault(const std::string& path, const std::string& call, const std::string& error,
                                     const std::string& when);

}  // namespace vaultrax::testing
