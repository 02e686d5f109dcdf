// A real file system cut in the middle of a night: the game on a loop-mounted
// ext4 image, shut down from inside the run at one of its calls without
// flushing its log (what the disk has is what a power cut leaves), then
// mounted again and run after a reboot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/scoped_temp_dir.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

// linux/fs.h of newer kernels; ext4 has taken it since 4.10.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kShutdownNoLogFlush = 2;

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

class Ext4CutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = scratch_ / "game.img";
    mount_ = scratch_ / "mnt";
    std::filesystem::create_directory(mount_);
    if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    for (const std::string& step : {"truncate -s 32M " + image_, "mkfs.ext4 -q -F " + image_}) {
      if (const std::string failed = Shell(step); !failed.empty()) GTEST_SKIP() << "no ext4 image here: " << failed;
    }
    if (const std::string failed = Mount(); !failed.empty()) GTEST_SKIP() << "no loop mount here: " << failed;
    mounted_ = true;
    game_dir_ = mount_ + "/game";
    std::filesystem::create_directory(game_dir_);
    game_.emplace(game_dir_, 21);
    game_->Create(10);
    const std::string copy = scratch_ / "whole";
    std::filesystem::create_directory(copy);
    WriteDirState(copy, game_->Start());
    NightRun run;
    log_ = RunRecorded(copy, NightArguments(25, false), scratch_ / "night.log", run);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    ASSERT_TRUE(game_->LearnNight(ReadDirState(copy), 25).empty());
    milestones_ = NightMilestones::Of(log_);
  }
  void TearDown() override {
    if (mounted_) Shell("umount " + mount_);
  }

  std::string Mount() { return Shell("mount -o loop " + image_ + " " + mount_); }

  // The night cut before its at-th call; with messages_first, TWSMF.DAT's
  // data is written back alone just before, so that the messages are on
  // the disk while the balances are not.
  std::string CutAt(std::size_t at, bool messages_first) {
    WriteDirState(game_dir_, game_->Start());
    const int whole = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
    if (whole < 0 || ::syncfs(whole) != 0) return "cannot flush the image";
    ::close(whole);
    const std::string mount = mount_;
    const std::string messages = game_dir_ + "/TWSMF.DAT";
    auto calls = std::make_shared<std::size_t>(0);
    const NightRun cut = RunWatched(game_dir_, NightArguments(25, false), [=](const WriteCall&) {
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
    });
    if (cut.exit_code == 124) return "the file system would not shut down";
    if (cut.signal != SIGKILL) return "the night was not cut: " + Describe(cut);
    if (const std::string failed = Shell("umount " + mount_); !failed.empty()) return failed;
    mounted_ = false;
    if (const std::string failed = Mount(); !failed.empty()) return failed;
    mounted_ = true;

    StandInGame game = *game_;
    game.Reseed(static_cast<std::uint32_t>(at));
    game.Play(2);
    const std::string boot = NewBootIdFile(scratch_.path());
    UndoReport report;
    const NightRun next = RunNight(game_dir_, QuietArguments(false), {nullptr, boot});
    report.Add(next.out);
    const NightRun clean = RunNight(game_dir_, QuietArguments(false), {nullptr, boot});
    report.Add(clean.out);
    std::vector<std::string> problems;
    if (clean.exit_code != 0) problems.push_back("the clean run: " + Describe(clean));
    const Judgement judgement = Judge(milestones_, at - 1, report);
    if (!judgement.problem.empty()) problems.push_back(judgement.problem);
    for (const std::string& problem : CheckOutcomes(game, judgement, report)) problems.push_back(problem);
    if (problems.empty()) return "";
    std::string text = "cut before call " + std::to_string(at) + (messages_first ? ", the messages written back first" : "") + ":\n";
    for (const std::string& problem : problems) text += "  " + problem + "\n";
    return text + "the run after the reboot: " + Describe(next);
  }

  platform::ScopedTempDir scratch_;
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
  std::string game_dir_;
  std::optional<StandInGame> game_;
  std::vector<LoggedCall> log_;
  NightMilestones milestones_;
};

TEST_F(Ext4CutTest, ANightCutByAShutdownOfItsFileSystem) {
  // Points along the night: before the journal, among the victims, around
  // the commit and the journal's removal.
  std::vector<std::size_t> points{1, milestones_.journal_published, milestones_.journal_published + 1};
  const std::size_t span = milestones_.journal_removed - milestones_.journal_published;
  for (std::size_t step = 1; step < 6; ++step) points.push_back(milestones_.journal_published + step * span / 6);
  if (milestones_.commit != 0) points.insert(points.end(), {milestones_.commit, milestones_.commit + 1});
  points.insert(points.end(), {milestones_.journal_removed, milestones_.journal_removed + 1});
  std::vector<std::string> failures;
  for (const std::size_t at : points) {
    for (const bool messages_first : {false, true}) {
      if (messages_first && (at <= milestones_.journal_published || at > milestones_.journal_removed)) continue;
      const std::string failure = CutAt(at, messages_first);
      if (!failure.empty()) failures.push_back(failure);
    }
  }
  if (!failures.empty()) ADD_FAILURE() << failures.size() << " cuts fail; the first:\n" << failures.front();
}

}  // namespace
}  // namespace vaultrax::testing
