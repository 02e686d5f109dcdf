// A dry run is the real night over an overlay: on every kind of game it
// reports what the real night reports, ends with its exit code, and changes
// no byte, size, time or inode of any file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

std::string DirectoryOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

constexpr const char* kFriday = "2026-12-25 14:05:09";
const std::string kDryStart = "\u25a0 DRY RUN: nothing will be written to any game file or the log...\n";
const std::string kDryEnd = "\u25a0 DRY RUN: no file was changed...\n";
const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Runs as uid 65534 where it may run the program: a run refused there would
// pass every comparison without a night.
std::string AsNobody(std::vector<std::string>& wrapper) {
  std::string why = WhyOthersCannotRunIt();
  if (why.empty()) wrapper = kNobody;
  return why;
}

void MakeGame(const std::string& directory, const tools::GameSpec& game = tools::DemoGame()) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(directory, game, error)) << error;
}

// The output with the dry run's own two lines taken out, and the stopped
// night's first line as the real run says it.
std::string WithoutDryRunLines(const std::string& out) {
  std::istringstream lines(out);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("\u25a0 DRY RUN: ")) continue;
    for (const auto& [would, done] : {std::pair<std::string, std::string>{" would be undone...", " was undone..."},
                                      {" would be finished: its news would be added...",
                                       " was finished: its news was added..."}}) {
      if (line.ends_with(would)) line = line.substr(0, line.size() - would.size()) + done;
    }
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

// The test process's mounts of its own, in a mount namespace private to
// it: the runs it starts see them, nothing else does, and they go with the
// process, even one that crashes. Empty, or why none can be made.
std::string EnterPrivateMounts() {
  static std::string why = [] {
    if (::geteuid() != 0) return std::string("needs root to mount");
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

// A small file system of its own at path: a tmpfs, or a loop-mounted ext4
// (1 KiB blocks, and mkfs options), unmounted at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path, const std::vector<std::string>& ext4 = {}) : path_(path) {
    std::filesystem::create_directories(path_);
    why_ = EnterPrivateMounts();
    if (!why_.empty()) return;
    if (ext4.empty()) {
      mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
      if (!mounted_) why_ = std::string("no tmpfs: ") + std::strerror(errno);
      return;
    }
    const std::string image = path_ + ".img";
    std::vector<std::string> make = {"mkfs.ext4", "-q", "-F", "-b", "1024"};
    make.insert(make.end(), ext4.begin(), ext4.end());
    make.push_back(image);
    RunOptions options;
    if (RunCommand({"truncate", "-s", "4M", image}, options).exit_code != 0 ||
        RunCommand(make, options).exit_code != 0) {
      why_ = "mkfs.ext4 failed or is missing";
      return;
    }
    const RunResult mounted = RunCommand({"mount", "-o", "loop", image, path_}, options);
    mounted_ = mounted.exit_code == 0;
    if (!mounted_) why_ = "no loop device: " + mounted.err;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), 0);  // a loop device goes with its mount
  }
  // Empty, or why there is no file system.
  const std::string& why() const { return why_; }
  // Fills it as the user of wrapper may, to the last block, then leaves
  // blocks of block_size free.
  void Fill(std::size_t blocks, std::size_t block_size = 4096, const std::vector<std::string>& wrapper = {}) const {
    const std::string filler = path_ + "/filler";
    std::vector<std::string> fill = wrapper;
    for (const char* word : {"sh", "-c", "cat /dev/zero > \"$0\"; sync", filler.c_str()}) fill.push_back(word);
    RunCommand(fill, RunOptions{});
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(filler));
    ASSERT_GE(size, blocks * block_size);
    std::filesystem::resize_file(filler, size - blocks * block_size);
    ::sync();
  }
  // Takes every free inode, then gives count back.
  void FillInodes(std::size_t count) const {
    std::filesystem::create_directories(path_ + "/inodes");
    std::size_t made = 0;
    for (;; ++made) {
      const int descriptor = ::open((path_ + "/inodes/" + std::to_string(made)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (descriptor < 0) break;
      ::close(descriptor);
    }
    ASSERT_GE(made, count);
    for (std::size_t i = 0; i < count; ++i) std::filesystem::remove(path_ + "/inodes/" + std::to_string(made - 1 - i));
  }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

struct Row {
  const char* title;
  int exit_code;  // the real night's
  std::vector<std::string> arguments = {"/DAY:1234567", "/ODDS:100", "/LOG"};
  // Turns the demo game in the directory into the row's game; a skip reason, or empty.
  std::function<std::string(const std::string& directory, std::vector<std::string>& wrapper)> prepare;
  // What the real night must not leave behind; a failure, or empty.
  std::function<std::string(const std::string& directory)> after = nullptr;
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
  static_cast<void>(directory);
  return AsNobody(wrapper);
}

// A directory its user cannot write, with files that user owns.
std::string ReadOnlyDirectory(const std::string& directory, std::vector<std::string>& wrapper) {
  if (::geteuid() != 0) return "only root can run a night as another user";
  ChownTree(directory, 65534);
  if (::chmod(directory.c_str(), 0555) != 0) return "FAIL: chmod";
  return AsNobody(wrapper);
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

// A link that leads nowhere, into a directory that is missing or that the
// run's user cannot write (the game's files its own, the link's directory
// not).
std::string LinkInto(const std::string& directory, const std::string& name, bool writable_target,
                     std::vector<std::string>& wrapper) {
  const std::string target = directory + "/elsewhere";
  if (writable_target) {
    std::filesystem::remove(directory + "/" + name);
    std::filesystem::create_symlink(target + "/missing/" + name, directory + "/" + name);
    return "";
  }
  if (::geteuid() != 0) return "only root can run a night as another user";
  std::filesystem::create_directory(target);
  std::filesystem::remove(directory + "/" + name);
  std::filesystem::create_symlink(target + "/" + name, directory + "/" + name);
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    if (item.path() != target) { EXPECT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0); }
  }
  EXPECT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
  return AsNobody(wrapper);
}

bool SetAttributes(const std::string& path, int attributes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = (flags & ~FS_APPEND_FL) | attributes;
  done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(descriptor);
  return done;
}

std::string AppendOnlyDirectory(const std::string& directory, std::vector<std::string>&) {
  if (!SetAttributes(directory, FS_APPEND_FL)) return "no append-only attribute here (needs root and ext4 or the like)";
  return "";
}

std::string NoTemporaryJournalLeft(const std::string& directory) {
  const bool left = FileExists(directory + "/VLTRAX.JN_");
  SetAttributes(directory, 0);
  return left ? "the real night left VLTRAX.JN_ behind" : "";
}

std::string LogADirectory(const std::string& directory, std::vector<std::string>&) {
  std::filesystem::remove(directory + "/VLTRAX.LOG");
  std::filesystem::create_directory(directory + "/VLTRAX.LOG");
  return "";
}

// A night killed at its news, past its commit point: the next run finishes
// it by writing the news in place, which an append-only file refuses.
std::string CommittedNightWithAppendOnlyNews(const std::string& directory, std::vector<std::string>&) {
  const std::string news = directory + "/TWOPENG.DAT";
  RunOptions options;
  options.cwd = directory;
  options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", news, "-P", "TWOPENG.DAT", "-e",
                     "inject=write:signal=SIGKILL:when=1"};
  const RunResult killed = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
  if (killed.signal != SIGKILL || !FileExists(directory + "/VLTRAX.JNL")) return "FAIL: the night was not stopped";
  if (!SetAttributes(news, FS_APPEND_FL)) return "no append-only attribute here (needs root and ext4 or the like)";
  return "";
}

std::string NewsMadeWritable(const std::string& directory) {
  return SetAttributes(directory + "/TWOPENG.DAT", 0) ? "" : "FAIL: chattr -a";
}

std::string TemporaryJournalADirectory(const std::string& directory, std::vector<std::string>&) {
  std::filesystem::create_directory(directory + "/VLTRAX.JN_");
  return "";
}

// A directory like /tmp, the game's files the run's user's, one file of
// a third user.
std::string StickyDirectory(const std::string& directory, std::vector<std::string>& wrapper) {
  if (::geteuid() != 0) return "only root can run a night as another user";
  ChownTree(directory, 65534);
  EXPECT_EQ(::chown(directory.c_str(), 0, 0), 0);
  EXPECT_EQ(::chmod(directory.c_str(), 01777), 0);
  return AsNobody(wrapper);
}

std::string OthersFile(const std::string& path, mode_t mode) {
  if (::chown(path.c_str(), 1000, 1000) != 0 || ::chmod(path.c_str(), mode) != 0) return "FAIL: chown";
  return "";
}

std::string StickyWithOthersTemporary(const std::string& directory, std::vector<std::string>& wrapper, mode_t mode) {
  const std::string skip = StickyDirectory(directory, wrapper);
  if (!skip.empty()) return skip;
  WriteFile(directory + "/VLTRAX.JN_", "not ours\n");
  return OthersFile(directory + "/VLTRAX.JN_", mode);
}

std::string OthersTemporaryKept(const std::string& directory) {
  return ReadFile(directory + "/VLTRAX.JN_") == "not ours\n" ? "" : "the real night wrote another user's VLTRAX.JN_";
}

// A night of the run's user stopped halfway, its journal then given to another.
std::string StickyWithOthersJournal(const std::string& directory, std::vector<std::string>& wrapper, mode_t mode) {
  const std::string skip = StickyDirectory(directory, wrapper);
  if (!skip.empty()) return skip;
  RunOptions options;
  options.cwd = directory;
  options.wrapper = kNobody;
  for (const char* word : {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:signal=SIGKILL:when=3"}) {
    options.wrapper.push_back(word);
  }
  RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
  if (!FileExists(directory + "/VLTRAX.JNL")) return "FAIL: the night was not stopped";
  return OthersFile(directory + "/VLTRAX.JNL", mode);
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
    if (row.exit_code >= 0) { EXPECT_EQ(real.exit_code, row.exit_code) << real.out << real.err; }
    EXPECT_EQ(preview.exit_code, real.exit_code) << preview.out << preview.err << "\n---\n" << real.out;
    EXPECT_EQ(WithoutDryRunLines(preview.out), real.out);
    EXPECT_EQ(preview.err, real.err);
    if (row.after) { EXPECT_EQ(row.after(directory), ""); }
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
      {"TWSMF.DAT a link into a missing directory", 4, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return LinkInto(d, "TWSMF.DAT", true, w); }},
      {"VLTRAX.LOG a link into a missing directory", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return LinkInto(d, "VLTRAX.LOG", true, w); }},
      {"TWSMF.DAT a link into a directory the run cannot write", 4, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return LinkInto(d, "TWSMF.DAT", false, w); }},
      {"VLTRAX.LOG a link into a directory the run cannot write", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return LinkInto(d, "VLTRAX.LOG", false, w); }},
      {"an append-only directory", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"}, AppendOnlyDirectory,
       NoTemporaryJournalLeft},
      {"VLTRAX.JN_ a directory", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"}, TemporaryJournalADirectory},
      {"VLTRAX.LOG a directory", 0, {"/DAY:1234567", "/ODDS:100", "/LOG"}, LogADirectory},
      {"a committed night whose TWOPENG.DAT is append-only", 1, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       CommittedNightWithAppendOnlyNews, NewsMadeWritable},
      {"a sticky directory, another user's VLTRAX.JN_", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return StickyWithOthersTemporary(d, w, 0644); },
       OthersTemporaryKept},
      {"a sticky directory, another user's VLTRAX.JN_ that all may write", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return StickyWithOthersTemporary(d, w, 0666); },
       OthersTemporaryKept},
      {"a sticky directory, another user's stopped night", 12, {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return StickyWithOthersJournal(d, w, 0644); }},
      {"a sticky directory, another user's stopped night that all may write", 12,
       {"/DAY:1234567", "/ODDS:100", "/LOG"},
       [](const std::string& d, std::vector<std::string>& w) { return StickyWithOthersJournal(d, w, 0666); }},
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

// A file system with no room, or room for a few blocks: the reservation,
// the journal or a log line finds it, in the dry run as in the real night.
// Room is what the run's user may fill: for root on ext4 not the clusters
// ext4 keeps back for itself, for others not the blocks kept for root
// either; and what the night frees (a leftover VLTRAX.JN_, TWCFIG.DAT cut
// to its size, a stopped night undone) is room again.
TEST_F(DryRunTest, ANearlyFullFileSystemStopsTheDryRunWhereItStopsTheRealNight) {
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::vector<std::string> with_log = {"/DAY:1234567", "/ODDS:100", "/LOG"};
  struct Case {
    const char* title;
    std::vector<std::string> ext4;  // mkfs.ext4 options; none: a tmpfs
    std::size_t free_blocks;
    std::vector<std::string> arguments;
    std::function<std::string(const std::string& game, std::vector<std::string>& wrapper)> prepare = nullptr;
    int exit_code = -1;  // the real night's, where it tells the case apart
  };
  const auto as_nobody = [](const std::string& game, std::vector<std::string>& wrapper) {
    ChownTree(DirectoryOf(game), 65534);
    return AsNobody(wrapper);
  };
  const auto leftover = [](const std::string& game, std::vector<std::string>&) {
    WriteFile(game + "/VLTRAX.JN_", std::string(40000, 'j'));
    return std::string();
  };
  const auto long_config = [](const std::string& game, std::vector<std::string>&) {
    WriteFile(game + "/TWCFIG.DAT", ReadFile(game + "/TWCFIG.DAT") + std::string(40000, 'c'));
    return std::string();
  };
  const auto stopped = [](const std::string& game, std::vector<std::string>& wrapper) {
    return StopANightHalfway(game, wrapper);
  };
  const Case cases[] = {
      {"tmpfs full, no log", {}, 0, {"/DAY:1234567", "/ODDS:100"}},
      {"tmpfs full, a log", {}, 0, with_log},
      {"tmpfs, one page free", {}, 1, with_log},
      {"tmpfs, two pages free", {}, 2, with_log},
      {"tmpfs, three pages free", {}, 3, with_log},
      {"tmpfs full, a leftover VLTRAX.JN_", {}, 0, with_log, leftover, 0},
      {"tmpfs full, a long TWCFIG.DAT", {}, 0, with_log, long_config, 0},
      {"ext4 full for root", {"-m", "5"}, 0, with_log},
      {"ext4, one block for root", {"-m", "5"}, 1, with_log},
      {"ext4, two blocks for root", {"-m", "5"}, 2, with_log},
      {"ext4, three blocks for root", {"-m", "5"}, 3, with_log},
      {"ext4, room for the journal but not the log", {"-m", "5"}, 12, with_log},
      {"ext4, room for the night", {"-m", "5"}, 13, with_log},
      {"ext4 full for others", {"-m", "5"}, 0, with_log, as_nobody},
      {"ext4, three blocks for others", {"-m", "5"}, 3, with_log, as_nobody},
      {"ext4, thirteen blocks for others", {"-m", "5"}, 13, with_log, as_nobody},
      {"ext4 full, a leftover VLTRAX.JN_", {"-m", "5"}, 2, with_log, leftover, 0},
      {"ext4 full, a long TWCFIG.DAT", {"-m", "5"}, 2, with_log, long_config, 0},
      {"ext4 full, a stopped night", {"-m", "5"}, 0, with_log, stopped},
      {"ext4 nearly full, a stopped night", {"-m", "5"}, 10, with_log, stopped},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string mount_point = dir / c.title;
    SmallFileSystem small(mount_point, c.ext4);
    if (!small.why().empty()) {
      skipped += std::string(c.title) + ": " + small.why() + "; ";
      continue;
    }
    const std::string game = mount_point + "/game";
    std::filesystem::create_directory(game);
    MakeGame(game);
    std::vector<std::string> wrapper;
    if (const std::string why = c.prepare ? c.prepare(game, wrapper) : ""; !why.empty()) {
      ASSERT_FALSE(why.starts_with("FAIL")) << why;
      skipped += std::string(c.title) + ": " + why + "; ";
      continue;
    }
    if (!wrapper.empty()) ChownTree(mount_point, 65534);
    small.Fill(c.free_blocks, c.ext4.empty() ? 4096 : 1024, wrapper);
    Compare(Row{c.title, c.exit_code, c.arguments, [&](const std::string&, std::vector<std::string>& w) {
                  w = wrapper;
                  return std::string();
                }},
            game);
  }
  if (!skipped.empty()) std::cout << "[ SKIPPED  ] cases: " << skipped << "\n";
}

// No free inode, or a few: each file the night makes takes one, a file it
// removes gives one back.
TEST_F(DryRunTest, FreeInodesStopTheDryRunWhereTheyStopTheRealNight) {
  ScratchDir dir;
  std::string skipped;
  for (std::size_t free_inodes = 0; free_inodes <= 4; ++free_inodes) {
    const std::string title = std::to_string(free_inodes) + " inodes free";
    SCOPED_TRACE(title);
    const std::string mount_point = dir / title;
    SmallFileSystem small(mount_point, {"-N", "32"});
    if (!small.why().empty()) GTEST_SKIP() << small.why();
    const std::string game = mount_point + "/game";
    std::filesystem::create_directory(game);
    MakeGame(game);
    small.FillInodes(free_inodes);
    Compare(Row{title.c_str(), free_inodes == 4 ? 0 : -1, {"/DAY:1234567", "/ODDS:100", "/LOG"}, nullptr}, game);
  }
}

// Under a low limit of open files the dry run holds, file for file, what
// the real night holds, and so ends where it ends: every limit from the
// lowest the program starts under (the descriptors a test's child is
// given vary) to the first one the night gets through.
TEST_F(DryRunTest, ALimitOfOpenFilesStopsTheDryRunWhereItStopsTheRealNight) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own runtime takes descriptors, which a low limit denies it";
#endif
  for (const bool stopped_night : {false, true}) {
    int failed_nights = 0;
    bool through = false;
    for (int limit = 3; limit <= 64 && !through; ++limit) {
      const std::string title = (stopped_night ? "a stopped night, " : "") + std::to_string(limit) + " descriptors";
      SCOPED_TRACE(title);
      ScratchDir dir;
      MakeGame(dir.path());
      std::vector<std::string> unused;
      if (stopped_night) { ASSERT_EQ(StopANightHalfway(dir.path(), unused), ""); }
      RunOptions options;
      options.cwd = dir.path();
      options.wrapper = {"prlimit", "--nofile=" + std::to_string(limit), "--"};
      const Snapshot before = TakeSnapshot(dir.path());
      const RunResult preview = RunVaultrax({"/DAY:1234567", "--dry-run", "/ODDS:100", "/LOG"}, options);
      EXPECT_EQ(TakeSnapshot(dir.path()), before);
      const RunResult real = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
      if (real.exit_code == 127 && real.out.empty()) continue;  // below what the loader needs
      EXPECT_EQ(preview.exit_code, real.exit_code) << preview.out << "\n---\n" << real.out;
      EXPECT_EQ(WithoutDryRunLines(preview.out), real.out);
      EXPECT_TRUE(preview.out.ends_with(kDryEnd)) << preview.out;
      EXPECT_EQ(preview.err, real.err);
      through = real.exit_code == 0;
      if (!through) ++failed_nights;
    }
    EXPECT_TRUE(through);
    // The opens of the game's files, its journal, its log and a removal each stop a night.
    EXPECT_GE(failed_nights, 6);
  }
}

// A console that takes no output: the dry run says so once, as the real
// night does, and its closing line adds nothing.
TEST_F(DryRunTest, AFailedConsoleIsSaidOnce) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "standard output closed" : "standard output full");
    ScratchDir dir;
    MakeGame(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    options.closed_stdout = closed;
    if (!closed) options.stdout_path = "/dev/full";
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult preview = RunVaultrax({"/DAY:1234567", "--dry-run", "/ODDS:100", "/LOG"}, options);
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
    const RunResult real = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
    EXPECT_NE(real.exit_code, 0);
    EXPECT_EQ(preview.exit_code, real.exit_code);
    EXPECT_EQ(preview.err, real.err);
    EXPECT_TRUE(preview.err.starts_with("vaultrax: Console output failed (error ")) << preview.err;
    EXPECT_EQ(std::count(preview.err.begin(), preview.err.end(), '\n'), 1) << preview.err;
  }
}

// The number of the first call of syscall whose line holds text, in a run
// of the arguments on a fresh demo game: where a signal meets that step.
int CallNumber(const std::vector<std::string>& arguments, const std::string& syscall, const std::string& text) {
  ScratchDir dir;
  MakeGame(dir.path());
  RunOptions options;
  options.cwd = dir.path();
  const std::string trace = dir / "trace";
  options.wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=" + syscall};
  RunVaultrax(arguments, options);
  std::istringstream lines(ReadFile(trace));
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(syscall + "(")) continue;
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return -1;
}

// SIGTERM ends the dry run as it ends the real night, before the night or
// held until the night is done, but after the closing line.
TEST_F(DryRunTest, ASigtermStillShowsTheClosingLine) {
  const std::vector<std::string> night = {"/DAY:1234567", "/ODDS:100", "/LOG"};
  const std::vector<std::string> dry = {"/DAY:1234567", "--dry-run", "/ODDS:100", "/LOG"};
  struct Moment {
    const char* title;
    const char* syscall;
    const char* text;  // of the first call that the signal meets
  };
  const Moment moments[] = {
      {"at the game's lock, before the night", "flock", "LOCK_EX"},
      {"as the night begins, held until it ends", "rt_sigprocmask", "SIG_BLOCK, [HUP TERM]"},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.title);
    const auto killed = [&](const std::vector<std::string>& arguments, const std::string& directory) {
      const int number = CallNumber(arguments, moment.syscall, moment.text);
      EXPECT_GT(number, 0);
      RunOptions options;
      options.cwd = directory;
      options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + moment.syscall,
                         "-e", "inject=" + std::string(moment.syscall) + ":signal=SIGTERM:when=" + std::to_string(number)};
      return RunVaultrax(arguments, options);
    };
    ScratchDir dir;
    MakeGame(dir.path());
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult preview = killed(dry, dir.path());
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
    const RunResult real = killed(night, dir.path());
    EXPECT_EQ(real.signal, SIGTERM) << real.out;
    EXPECT_EQ(preview.signal, real.signal);
    EXPECT_TRUE(preview.out.ends_with(kDryEnd)) << preview.out;
    EXPECT_EQ(WithoutDryRunLines(preview.out), real.out);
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
