// The order of a night's flushes, read from a trace of the real binary:
// nothing of the night is worth its journal unless each flush comes before
// what relies on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

// One traced system call cut down to what the checks compare. Its index in the vector stands for
// its place in time.
struct Call {
  std::string name;
  std::string file;  // the descriptor's file, or the first path argument, by its name alone
  bool directory = false;
  bool failed = false;
};

// strace -y lines: "pid name(fd</path>, ...) = result", or with a path argument first.
std::vector<Call> ReadTrace(const std::string& trace, const std::string& directory) {
  // The groups are the call's name, the path behind a descriptor, a quoted first path and the
  // result: "812 fsync(5</g/TWUSER.DAT>) = 0" gives fsync, /g/TWUSER.DAT, nothing and 0. The
  // leading pid comes from strace's -f and the path in angle brackets from -y, so parsing depends
  // on both options.
  static const std::regex kLine(R"(^\d+ +(\w+)\((?:\d+<([^>]*)>|\"([^\"]*)\")?.*\) += (-?\d+))");
  std::vector<Call> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Lines of another shape, such as signal notes and the two halves of a call strace splits as
    // unfinished and resumed, add no entry.
    if (!std::regex_search(line, match, kLine)) continue;
    Call call;
    call.name = match[1];
    const std::string path = match[2].matched ? match[2].str() : match[3].str();
    // This compares text exactly, so the caller passes the canonical path: strace prints the
    // resolved one, and a symbolic link in the scratch path would make them differ.
    call.directory = path == directory;
    call.file = std::filesystem::path(path).filename().string();
    call.failed = match[4] == "-1";
    calls.push_back(call);
  }
  return calls;
}

bool IsSync(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }
bool IsWrite(const Call& call) { return call.name == "pwrite64" || call.name == "write" || call.name == "writev"; }

// The search includes the call at from itself and gives nullopt if nothing matches.
std::optional<std::size_t> First(const std::vector<Call>& calls, const std::function<bool(const Call&)>& wanted,
                                 std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (wanted(calls[i])) return i;
  }
  return std::nullopt;
}

// The search excludes the call at before: with 3 it looks at 2, 1 and 0, and with 0 at nothing.
// The clamp lets a caller pass calls.size() to search the whole trace.
std::optional<std::size_t> Last(const std::vector<Call>& calls, const std::function<bool(const Call&)>& wanted,
                                std::size_t before) {
  for (std::size_t i = std::min(before, calls.size()); i-- > 0;) {
    if (wanted(calls[i])) return i;
  }
  return std::nullopt;
}

const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100"};
// A call missing from this list leaves no line in the trace, so a name added to IsSync or IsWrite
// has to be added here too.
const char* const kTraced = "trace=pwrite64,write,writev,fsync,fdatasync,rename,renameat2,unlink,unlinkat,ftruncate";

// One trace serves every check: a night of more than 4,096 victims, which
// marks its progress on the way.
TEST(DurabilityOrderTest, TheNightsFlushesComeBeforeWhatReliesOnThem) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), tools::LargeGame(4200), error)) << error;
  const std::string trace = dir / "night.trace";
  RunOptions options;
  options.cwd = dir.path();
  // Only the traced calls stop the program: a night of 4,200 victims in seconds.
  options.wrapper = {"strace", "-f", "-y", "-qq", "--seccomp-bpf", "-o", trace, "-e", kTraced};
  const RunResult result = RunVaultrax(kNight, options);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::vector<Call> calls = ReadTrace(ReadFile(trace), std::filesystem::canonical(dir.path()).string());
  const auto first_write = First(calls, [](const Call& c) { return c.name == "pwrite64" && c.file == "TWUSER.DAT"; });
  const auto removed = First(calls, [](const Call& c) { return c.name.starts_with("unlink") && c.file == "VLTRAX.JNL"; });
  // Both indexes are dereferenced below as the bounds of the night's writes, so the test stops
  // here if either is missing.
  ASSERT_TRUE(first_write && removed);

  {
    SCOPED_TRACE("the journal and its directory flushed before the first game write");
    const auto renamed = First(calls, [](const Call& c) { return c.name.starts_with("rename") && c.file == "VLTRAX.JN_"; });
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(Last(calls, [](const Call& c) { return IsSync(c) && c.file == "VLTRAX.JN_"; }, *renamed))
        << "the journal is renamed unflushed";
    // The search starts at the rename because an earlier flush of the directory can't cover the
    // journal's new name.
    const auto directory = First(calls, [](const Call& c) { return IsSync(c) && c.directory; }, *renamed);
    ASSERT_TRUE(directory) << "its directory is never flushed";
    EXPECT_LT(*renamed, *first_write);
    EXPECT_LT(*directory, *first_write) << "the first balance is written before the journal's name is on the disk";
  }
  {
    SCOPED_TRACE("each mark of progress after the flushes of the writes it covers");
    std::size_t marks = 0;
    for (std::size_t i = *first_write; i < *removed; ++i) {
      // Journal flushes before the first game write fall outside the loop, so those counted here
      // are marks made while the game files change.
      if (!IsSync(calls[i]) || calls[i].file != "VLTRAX.JNL") continue;
      ++marks;
      for (const char* file : {"TWUSER.DAT", "TWSMF.DAT"}) {
        SCOPED_TRACE(std::string(file) + ", the journal flushed at call " + std::to_string(i));
        // Checking the last write before the mark is enough, since a flush after it covers the
        // file's earlier writes too. With a write at 10, a flush at 12 and a mark at 15 the check
        // passes; another write at 14 would need its own flush before 15.
        const auto written = Last(calls, [&](const Call& c) { return IsWrite(c) && c.file == file; }, i);
        ASSERT_TRUE(written);
        const auto synced = First(calls, [&](const Call& c) { return IsSync(c) && c.file == file; }, *written);
        EXPECT_TRUE(synced && *synced < i) << "a write it covers is not on the disk before it";
      }
    }
    // A mark within the 4,200 victims, and the commit.
    EXPECT_GE(marks, 2u);
  }
  {
    SCOPED_TRACE("every game file flushed after its last write, before the journal goes");
    for (const char* file : {"TWUSER.DAT", "TWSMF.DAT", "ALIENS.DAT", "TWOPENG.DAT"}) {
      SCOPED_TRACE(file);
      // The whole trace is searched, not just the part up to the removal, so a write after the
      // journal is gone fails the next comparison.
      const auto written = Last(calls, [&](const Call& c) { return IsWrite(c) && c.file == file; }, calls.size());
      ASSERT_TRUE(written);
      EXPECT_LT(*written, *removed);
      const auto synced = First(calls, [&](const Call& c) { return IsSync(c) && c.file == file; }, *written);
      EXPECT_TRUE(synced && *synced < *removed);
    }
    // Only a flush after the unlink counts, as an earlier one can't make the removal last.
    EXPECT_TRUE(First(calls, [](const Call& c) { return IsSync(c) && c.directory; }, *removed))
        << "the journal's removal is never flushed";
  }
}

// Of every directory flush the night makes, a failed one is a failure; but
// the history's (the second), which costs the history its line and no more.
TEST(DirectoryFlushTest, AFailedFlushOfTheGamesDirectoryIsReported) {
  // The when field picks which matching fsync fails, counted from 1. An empty out_names or
  // err_names means that stream isn't searched for a name.
  const struct {
    const char* when;
    int exit_code;
    std::string out_names;
    std::string err_names;
  } cases[] = {{"1", 12, "VLTRAX.JNL", ""}, {"2", 0, "", "VLTRAX.HST could not be written"}, {"3", 12, "VLTRAX.JNL", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("directory flush ") + c.when);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), tools::DemoGame(), error)) << error;
    RunOptions options;
    options.cwd = dir.path();
    // The -P path limits strace to calls on the game's directory, so the count passes over flushes
    // of the files themselves. The trace goes to /dev/null because only the program's exit code
    // and output are checked.
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", std::filesystem::canonical(dir.path()).string(),
                       "-e", "trace=fsync", "-e", std::string("inject=fsync:error=EIO:when=") + c.when};
    const RunResult result = RunVaultrax({"/DAY:1234567", "/ODDS:100"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    // This holds in both directions: the error banner must appear with exit code 12 and must be
    // absent in the second case, which exits with 0.
    EXPECT_EQ(result.out.find("**ERROR**") != std::string::npos, c.exit_code != 0) << result.out;
    if (!c.out_names.empty()) {
      EXPECT_NE(result.out.find(c.out_names), std::string::npos) << result.out;
    }
    if (!c.err_names.empty()) {
      EXPECT_NE(result.err.find(c.err_names), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
