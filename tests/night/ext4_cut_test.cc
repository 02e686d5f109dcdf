// A real file system cut in the middle of a night: the game on a loop-mounted
// ext4 image, shut down from inside the run at one of its calls without
// flushing its log (what the disk has is what a power cut leaves), then
// unmounted, mounted again and run, after a reboot or on the same boot.
//
// Everything runs in a forked child in a mount namespace of its own, every
// mount in it private: a namespace another process makes meanwhile (any
// sandboxed service does) holds no copy of the image's mount, and the mount
// dies with the child, however it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/boot_id.h"
#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

// linux/fs.h of newer kernels; ext4 has taken it since 4.10.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kShutdownNoLogFlush = 2;
// linux/stat.h of 6.8 and later.
constexpr unsigned kStatxMountIdUnique = 0x4000;

std::string Shell(const std::string& command) {
  const std::string line = command + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  return status == 0 ? "" : command + ": " + (out.empty() ? "failed" : out);
}

// What the child hands back: a reason to skip, or the failures (none: empty).
struct Verdict {
  std::string skip;
  std::string failures;
};

// body run in a forked child inside a private mount namespace.
Verdict InPrivateMounts(const std::function<Verdict()>& body) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {"", "pipe failed"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {"", "fork failed"};
  if (pid == 0) {
    ::close(pipe[0]);
    Verdict verdict;
    if (::unshare(CLONE_NEWNS) != 0) {
      verdict.skip = std::string("no mount namespace of its own: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      verdict.skip = std::string("its mounts cannot be made private: ") + std::strerror(errno);
    } else {
      try {
        verdict = body();
      } catch (const std::exception& error) {
        verdict.failures = std::string("stopped: ") + error.what();
      }
    }
    const std::string text = (verdict.skip.empty() ? "F" : "S") + (verdict.skip.empty() ? verdict.failures : verdict.skip);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t wrote = ::write(pipe[1], text.data() + at, text.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  std::string ignored;
  DrainPipes(pipe[0], -1, out, ignored);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || out.empty()) {
    return {"", "the test's child ended " + (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                                                  : "without a word")};
  }
  if (out[0] == 'S') return {out.substr(1), ""};
  return {"", out.substr(1)};
}

// Whether the kernel tells a mount apart from a later mount of the same
// file system (statx's unique mount id): without it the program cannot see
// a remount on the same boot.
bool KernelHasUniqueMountIds(const std::string& path) {
  struct statx info {};
  return ::statx(AT_FDCWD, path.c_str(), 0, kStatxMountIdUnique, &info) == 0 && (info.stx_mask & kStatxMountIdUnique) != 0;
}

// kSameWithoutUniqueMountId: the same boot, the unique mount id hidden from
// the program, as a kernel before 6.8 gives none.
enum class NextBoot { kNew, kSame, kSameWithoutUniqueMountId };

class Ext4Cuts {
 public:
  explicit Ext4Cuts(const std::string& scratch) : scratch_(scratch) {}
  ~Ext4Cuts() {
    // A lazy detach: whatever still holds the image, its mount goes.
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }

  // Empty when ready, else why not.
  std::string SetUp() {
    image_ = scratch_ + "/game.img";
    mount_ = scratch_ + "/mnt";
    std::filesystem::create_directory(mount_);
    for (const std::string& step : {"truncate -s 32M " + image_, "mkfs.ext4 -q -F " + image_}) {
      if (const std::string failed = Shell(step); !failed.empty()) return "no ext4 image here: " + failed;
    }
    if (const std::string failed = Mount(); !failed.empty()) return "no loop mount here: " + failed;
    game_dir_ = mount_ + "/game";
    std::filesystem::create_directory(game_dir_);
    game_.emplace(game_dir_, 21);
    game_->Create(10);
    const std::string copy = scratch_ + "/whole";
    std::filesystem::create_directory(copy);
    WriteDirState(copy, game_->Start());
    NightRun run;
    log_ = RunRecorded(copy, NightArguments(25, false), scratch_ + "/night.log", run);
    if (run.exit_code != 0) throw std::runtime_error("the whole night failed: " + Describe(run));
    if (!game_->LearnNight(ReadDirState(copy), 25).empty()) throw std::runtime_error("the whole night is not the model's");
    milestones_ = NightMilestones::Of(log_);
    return "";
  }

  const std::string& MountPoint() const { return mount_; }

  // Points along the night: before the journal, among the victims, around
  // the commit and the journal's removal; each cut twice, the second time
  // with TWSMF.DAT written back first.
  std::string CutEverywhere(NextBoot boot) {
    std::vector<std::size_t> points{1, milestones_.journal_published, milestones_.journal_published + 1};
    const std::size_t span = milestones_.journal_removed - milestones_.journal_published;
    for (std::size_t step = 1; step < 6; ++step) points.push_back(milestones_.journal_published + step * span / 6);
    if (milestones_.commit != 0) points.insert(points.end(), {milestones_.commit, milestones_.commit + 1});
    points.insert(points.end(), {milestones_.journal_removed, milestones_.journal_removed + 1});
    std::vector<std::string> failures;
    std::size_t cuts = 0;
    for (const std::size_t at : points) {
      for (const bool messages_first : {false, true}) {
        if (messages_first && (at <= milestones_.journal_published || at > milestones_.journal_removed)) continue;
        ++cuts;
        const std::string failure = CutAt(at, messages_first, boot);
        if (!failure.empty()) failures.push_back(failure);
      }
    }
    if (failures.empty()) return "";
    std::string text = std::to_string(failures.size()) + " of " + std::to_string(cuts) + " cuts fail:\n";
    for (const std::string& failure : failures) text += failure.substr(0, failure.find('\n', failure.find('\n') + 1) + 1);
    return text + "the first in full:\n" + failures.front();
  }

 private:
  std::string Mount() {
    const std::string failed = Shell("mount -o loop " + image_ + " " + mount_);
    mounted_ = failed.empty();
    return failed;
  }

  std::string Unmount() {
    if (::umount2(mount_.c_str(), 0) != 0 && ::umount2(mount_.c_str(), MNT_DETACH) != 0) {
      return std::string("cannot unmount the image: ") + std::strerror(errno);
    }
    mounted_ = false;
    return "";
  }

  // The night cut before its at-th call; with messages_first, TWSMF.DAT's
  // data is written back alone just before, so that the messages are on
  // the disk while the balances are not.
  std::string CutAt(std::size_t at, bool messages_first, NextBoot next_boot) {
    WriteDirState(game_dir_, game_->Start());
    const int whole = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
    if (whole < 0 || ::syncfs(whole) != 0) return "cannot flush the image";
    ::close(whole);
    const std::string night_boot = NewBootIdFile(scratch_);
    const std::string mount = mount_;
    const std::string messages = game_dir_ + "/TWSMF.DAT";
    auto calls = std::make_shared<std::size_t>(0);
    const NightRun cut = RunWatched(
        game_dir_, NightArguments(25, false),
        [=](const WriteCall&) {
          if (++*calls != at) return kIoOk;
          if (messages_first) {
            const int file = ::open(messages.c_str(), O_RDONLY);
            if (file >= 0) ::fdatasync(file);
          }
          const int directory = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY);
          std::uint32_t flags = kShutdownNoLogFlush;
          if (directory < 0 || ::ioctl(directory, kShutdown, &flags) != 0) ::_exit(124);
          ::raise(SIGKILL);
          return kIoOk;
        },
        night_boot);
    if (cut.exit_code == 124) return "the file system would not shut down";
    if (cut.signal != SIGKILL) return "the night was not cut: " + Describe(cut);
    if (const std::string failed = Unmount(); !failed.empty()) return failed;
    if (const std::string failed = Mount(); !failed.empty()) return failed;

    StandInGame game = *game_;
    game.Reseed(static_cast<std::uint32_t>(at));
    game.Play(2);
    const std::string boot = next_boot == NextBoot::kNew ? NewBootIdFile(scratch_) : night_boot;
    UndoReport report;
    const NightRun next = RunNight(game_dir_, QuietArguments(false), {nullptr, boot});
    report.Add(next.out);
    const NightRun clean = RunNight(game_dir_, QuietArguments(false), {nullptr, boot});
    report.Add(clean.out);
    std::filesystem::remove(night_boot);
    std::filesystem::remove(boot);
    std::vector<std::string> problems;
    if (clean.exit_code != 0) problems.push_back("the clean run: " + Describe(clean));
    const Judgement judgement = Judge(milestones_, at - 1, report);
    if (!judgement.problem.empty()) problems.push_back(judgement.problem);
    for (const std::string& problem : CheckOutcomes(game, judgement, report)) problems.push_back(problem);
    if (problems.empty()) return "";
    std::string text = "cut before call " + std::to_string(at) + (messages_first ? ", the messages written back first" : "") +
                       (next_boot == NextBoot::kNew                ? ", the next run after a reboot"
                        : next_boot == NextBoot::kSame ? ", the next run on the same boot"
                                                       : ", the next run on the same boot, no unique mount id") +
                       ":\n";
    for (const std::string& problem : problems) text += "  " + problem + "\n";
    return text + "the run after the cut: " + Describe(next);
  }

  std::string scratch_;
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
  std::string game_dir_;
  std::optional<StandInGame> game_;
  std::vector<LoggedCall> log_;
  NightMilestones milestones_;
};

void RunCuts(NextBoot boot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
  const platform::ScopedTempDir scratch;
  const Verdict verdict = InPrivateMounts([&]() -> Verdict {
    Ext4Cuts cuts(scratch.path());
    if (const std::string why = cuts.SetUp(); !why.empty()) return {why, ""};
    if (boot == NextBoot::kSame && !KernelHasUniqueMountIds(cuts.MountPoint())) {
      return {"this kernel gives no unique mount id (statx's STATX_MNT_ID_UNIQUE, Linux 6.8): a remount on the same "
              "boot cannot be told from the night's mount, so the cut without a reboot is not tried",
              ""};
    }
    if (boot == NextBoot::kSameWithoutUniqueMountId) {
      const std::string hidden = scratch.path() + "/mount-id";
      WriteFile(hidden, "0");
      platform::ReadUniqueMountIdFrom(hidden);
    }
    return {"", cuts.CutEverywhere(boot)};
  });
  if (!verdict.skip.empty()) GTEST_SKIP() << verdict.skip;
  if (!verdict.failures.empty()) ADD_FAILURE() << verdict.failures;
}

TEST(Ext4CutTest, ANightCutByAShutdownOfItsFileSystem) { RunCuts(NextBoot::kNew); }

// The file system shut down and mounted again without a reboot: its dirty
// pages are lost as in a power cut, while the boot id stays the night's.
TEST(Ext4CutTest, ANightCutByAShutdownAndRemountOnTheSameBoot) {
  RunCuts(NextBoot::kSame);
}

// The same where the kernel gives no unique mount id: nothing proves the
// night's count, and the durable marks and the records decide.
TEST(Ext4CutTest, ANightCutByAShutdownAndRemountOnTheSameBootWithoutAUniqueMountId) {
  RunCuts(NextBoot::kSameWithoutUniqueMountId);
}

}  // namespace
}  // namespace vaultrax::testing
