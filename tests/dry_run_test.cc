// A dry run is the real night over an overlay: on every kind of game it
// reports what the real night reports, ends with its exit code, and changes
// no byte, size, time or inode of any file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kFriday = "2026-12-25 14:05:09";
const std::string kDryStart = "\u25a0 DRY RUN: nothing will be written to any game file or the log...\n";
const std::string kDryEnd = "\u25a0 DRY RUN: no file was changed...\n";
const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

void MakeGame(const std::string& directory, const tools::GameSpec& game = tools::DemoGame()) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(directory, game, error)) << error;
}

// The output with the dry run's own two lines taken out.
std::string WithoutDryRunLines(const std::string& out) {
  std::istringstream lines(out);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("\u25a0 DRY RUN: ")) continue;
    kept += line + "\n";
  }
  return kept;
}

void ChownTree(const std::string& directory, uid_t uid) {
  ASSERT_EQ(::chown(directory.c_str(), uid, uid), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    ASSERT_EQ(::lchown(item.path().c_str(), uid, uid), 0);
  }
}

// A tmpfs of its own, unmounted at the end; empty when none can be made.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills it to the last page, then leaves pages free.
  void Fill(std::size_t pages) const {
    const std::string filler = path_ + "/filler";
    const int descriptor = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    off_t size = 0;
    while (::write(descriptor, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
    ASSERT_EQ(::ftruncate(descriptor, size - static_cast<off_t>(pages * 4096)), 0);
    ::close(descriptor);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

struct Row {
  const char* title;
  int exit_code;  // the real night's
  std::vector<std::string> arguments = {"/DAY:1234567", "/ODDS:100", "/LOG"};
  // Turns the demo game in the directory into the row's game; a skip reason, or empty.
  std::function<std::string(const std::string& directory, std::vector<std::string>& wrapper)> prepare;
};

// A night stopped by a kill at its second balance write: its journal stands.
std::string StopANightHalfway(const std::string& directory, std::vector<std::string>&) {
  RunOptions options;
  options.cwd = directory;
  options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:signal=SIGKILL:when=3"};
  const RunResult killed = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
  if (killed.signal != SIGKILL || !FileExists(directory + "/VLTRAX.JNL")) return "FAIL: the night was not stopped";
  return "";
}

std::string AsAnotherUser(const std::string& directory, std::vector<std::string>& wrapper) {
  if (::geteuid() != 0) return "only root can run a night as another user";
  wrapper = kNobody;
  static_cast<void>(directory);
  return "";
}

// A directory its user cannot write, with files that user owns.
std::string ReadOnlyDirectory(const std::string& directory, std::vector<std::string>& wrapper) {
  if (::geteuid() != 0) return "only root can run a night as another user";
  ChownTree(directory, 65534);
  if (::chmod(directory.c_str(), 0555) != 0) return "FAIL: chmod";
  wrapper = kNobody;
  return "";
}

std::string ReadOnlyDirectoryWithEveryFile(const std::string& directory, std::vector<std::string>& wrapper) {
  tools::GameSpec game = tools::DemoGame();
  game.message_records = 3;
  game.news_records = 2;
  MakeGame(directory, game);
  WriteFile(directory + "/VLTRAX.LOG", "older run\r\n");
  return ReadOnlyDirectory(directory, wrapper);
}

std::string FileSizeLimit(const std::string&, std::vector<std::string>& wrapper) {
  wrapper = {"prlimit", "--fsize=5000", "--"};
  return "";
}

std::string LockedByAnotherRun(const std::string& directory, std::vector<std::string>&) {
  static int held = -1;
  if (held >= 0) ::close(held);
  held = ::open((directory + "/TWUSER.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  return held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0 ? "" : "FAIL: no lock";
}

class DryRunTest : public ::testing::Test {
 protected:
  // The dry run first, then the real night on the same files. A robbery
  // every day at odds of 100: no clock or dice can part the two.
  void Compare(const Row& row, const std::string& directory) {
    SCOPED_TRACE(row.title);
    std::vector<std::string> wrapper;
    const std::string skip = row.prepare ? row.prepare(directory, wrapper) : "";
    ASSERT_FALSE(skip.starts_with("FAIL")) << skip;
    if (!skip.empty()) {
      skipped_ += std::string(row.title) + ": " + skip + "; ";
      return;
    }
    RunOptions options;
    options.cwd = directory;
    options.wrapper = wrapper;
    std::vector<std::string> dry = row.arguments;
    dry.insert(dry.begin() + 1, "--dry-run");
    const Snapshot before = TakeSnapshot(directory);
    const RunResult preview = RunVaultrax(dry, options);
    EXPECT_EQ(TakeSnapshot(directory), before) << "the dry run changed a file";
    // The closing line comes at every end, even before the banner.
    EXPECT_TRUE(preview.out.ends_with(kDryEnd)) << preview.out;

    const RunResult real = RunVaultrax(row.arguments, options);
    EXPECT_EQ(real.exit_code, row.exit_code) << real.out << real.err;
    EXPECT_EQ(preview.exit_code, real.exit_code) << preview.out << preview.err;
    EXPECT_EQ(WithoutDryRunLines(preview.out), real.out);
    EXPECT_EQ(preview.err, real.err);
  }

  std::string skipped_;
};

TEST_F(DryRunTest, ReportsTheRealNightsLinesAndExitCodeOnEveryKindOfGame) {
  const Row rows[] = {
      {"a normal night", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"}, nullptr},
      {"a stopped night's journal", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"}, StopANightHalfway},
      {"files of another user", 99, {"/DAY:1234567", "/ODDS:100", "/LOG"}, AsAnotherUser},
      {"a read-only directory", 4, {"/DAY:1234567", "/ODDS:100", "/LOG"}, ReadOnlyDirectory},
      {"a read-only directory with every file", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       ReadOnlyDirectoryWithEveryFile},
      {"a file-size limit", 9, {"/DAY:1234567", "/ODDS:100", "/LOG"}, FileSizeLimit},
      {"the game locked by another run", 9, {"/DAY:1234567", "/ODDS:100", "/LOG"}, LockedByAnotherRun},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    MakeGame(dir.path());
    WriteFile(dir / "VLTRAX.LOG", "older run\r\n");
    Compare(row, dir.path());
    ::chmod(dir.path().c_str(), 0755);
  }
  if (!skipped_.empty()) std::cout << "[ SKIPPED  ] rows: " << skipped_ << "\n";
}

// A file system with no room, or room for a few pages: the reservation, the
// journal or a log line finds it, in the dry run as in the real night.
TEST_F(DryRunTest, ANearlyFullFileSystemStopsTheDryRunWhereItStopsTheRealNight) {
  ScratchDir dir;
  struct Case {
    const char* title;
    std::size_t free_pages;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"full, no log", 0, {"/DAY:1234567", "/ODDS:100"}},
      {"full, a log", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"}},
      {"one page free", 1, {"/DAY:1234567", "/ODDS:100", "/LOG"}},
      {"two pages free", 2, {"/DAY:1234567", "/ODDS:100", "/LOG"}},
      {"three pages free", 3, {"/DAY:1234567", "/ODDS:100", "/LOG"}},
  };
  for (const Case& c : cases) {
    const std::string mount_point = dir / c.title;
    SmallFileSystem small(mount_point);
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root and mount rights)";
    MakeGame(mount_point);
    small.Fill(c.free_pages);
    Row row{c.title, -1, c.arguments, nullptr};
    SCOPED_TRACE(c.title);
    RunOptions options;
    options.cwd = mount_point;
    std::vector<std::string> dry = row.arguments;
    dry.push_back("--dry-run");
    const Snapshot before = TakeSnapshot(mount_point);
    const RunResult preview = RunVaultrax(dry, options);
    EXPECT_EQ(TakeSnapshot(mount_point), before);
    const RunResult real = RunVaultrax(row.arguments, options);
    EXPECT_EQ(preview.exit_code, real.exit_code) << preview.out << "\n---\n" << real.out;
    EXPECT_EQ(WithoutDryRunLines(preview.out), real.out);
    EXPECT_EQ(preview.err, real.err);
  }
}

// On a game it may write, the dry run's report is the real night's, line for
// line, under the same frozen clock and so the same dice.
TEST_F(DryRunTest, UnderAFrozenClockTheReportIsTheRealNightsByteForByte) {
  ScratchDir dir;
  MakeGame(dir.path());
  WriteFile(dir / "VLTRAX.LOG", "older run\r\n");
  RunOptions options;
  options.cwd = dir.path();
  options.fake_time = kFriday;
  const std::vector<std::string> night = {"/DAY:R", "/ODDS:50", "/LOG"};
  const Snapshot before = TakeSnapshot(dir.path());
  const RunResult preview = RunVaultrax({"/DAY:R", "--dry-run", "/ODDS:50", "/LOG"}, options);
  ASSERT_EQ(preview.exit_code, 0) << preview.out << preview.err;
  EXPECT_EQ(TakeSnapshot(dir.path()), before);
  EXPECT_FALSE(FileExists(dir / "TWSMF.DAT"));
  const RunResult real = RunVaultrax(night, options);
  ASSERT_EQ(real.exit_code, 0) << real.out << real.err;
  const std::string& banner = BannerText();
  ASSERT_TRUE(real.out.starts_with(banner));
  EXPECT_EQ(preview.out, banner + kDryStart + real.out.substr(banner.size()) + kDryEnd);
  // This night robs: the preview showed a night that writes.
  EXPECT_NE(real.out.find("The Robbery was successful"), std::string::npos) << real.out;
  EXPECT_NE(ReadFile(dir / "VLTRAX.LOG"), "older run\r\n");
}

TEST_F(DryRunTest, AStopOnTheWayEndsWithTheClosingLine) {
  ScratchDir dir;
  MakeGame(dir.path());
  std::filesystem::remove(dir / "ALIENS.DAT");
  const Snapshot before = TakeSnapshot(dir.path());
  RunOptions options;
  options.cwd = dir.path();
  const RunResult result = RunVaultrax({"/ODDS:100", "--dry-run"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            BannerText() + kDryStart + "**ERROR** File not found - \n  OPENING ALIENS.DAT.\n" + kDryEnd);
  EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

}  // namespace
}  // namespace vaultrax::testing
