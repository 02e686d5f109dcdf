// A stopped night put right on its own (--recover), and a stop signal in
// the middle of a night, as a service manager sends it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100"};
constexpr std::size_t kPlayerSize = 1426;
constexpr std::size_t kBalanceAt = 1363;

double Balance(const std::string& players, std::size_t n) {
  double balance;
  std::memcpy(&balance, players.data() + n * kPlayerSize + kBalanceAt, sizeof balance);
  return balance;
}

// strace in front of the run, a signal at the n-th call on the file.
std::vector<std::string> SignalAt(const std::string& path, const std::string& call, int when) {
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e",
          "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when)};
}

// The night itself may write the game day back to TWCFIG.DAT at its start.
std::map<std::string, std::string> WithoutConfig(std::map<std::string, std::string> files) {
  files.erase("TWCFIG.DAT");
  return files;
}

class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const tools::GameSpec game = tools::DemoGame();
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
    WriteFile(dir_ / "TWSMF.DAT", "");
    WriteFile(dir_ / "TWOPENG.DAT", "");
    before_ = GameBytes(dir_);
  }

  // The night killed at a call, its journal left.
  void Stop(const std::string& file, const std::string& call, int when) {
    const RunResult killed = RunIn(dir_, kNight, SignalAt(dir_ / file, call, when));
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  }

  ScratchDir dir_;
  std::map<std::string, std::string> before_;
};

TEST_F(RecoverTest, WithNothingToPutRightItSaysNothingAndChangesNothing) {
  const RunResult result = RunIn(dir_, {"--recover"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(GameBytes(dir_), before_);
}

// Undone or finished, and nothing else: no roll, no night.
TEST_F(RecoverTest, AStoppedNightIsUndoneAndACommittedOneFinished) {
  struct Case {
    const char* file;
    const char* call;
    int when;
    const char* said;
    bool whole;
  };
  const Case cases[] = {
      {"TWUSER.DAT", "pwrite64", 3, "was undone...", false},
      {"TWOPENG.DAT", "write", 1, "was finished: its news was added...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const auto& [name, bytes] : before_) WriteFile(dir_ / name, bytes);
    Stop(c.file, c.call, c.when);
    const std::string config = ReadFile(dir_ / "TWCFIG.DAT");
    const RunResult result = RunIn(dir_, {"--recover", "/DAY:1234567", "/ODDS:100"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Checking Day"), std::string::npos) << result.out;
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
    const auto after = GameBytes(dir_);
    EXPECT_EQ(after.at("TWCFIG.DAT"), config);
    if (c.whole) {
      EXPECT_EQ(after.at("TWOPENG.DAT").size(), 4 * kNewsRecordSize);
      EXPECT_NE(after.at("TWUSER.DAT"), before_.at("TWUSER.DAT"));
    } else {
      EXPECT_EQ(WithoutConfig(after), WithoutConfig(before_));
    }
    // Once put right, there is nothing more to do.
    EXPECT_EQ(RunIn(dir_, {"--recover"}).out, "");
  }
}

// The nightly unit's failure starts the recovery, and the timer may start a
// catch-up night the same day: a night killed past its commit was a robbery
// and stays the day's only one; one killed before it was none, and the
// catch-up night robs.
TEST_F(RecoverTest, TheRecoveryThenACatchUpNightRobOnceADay) {
  const struct {
    const char* file;
    const char* call;
    int when;
    int catch_up_exit;
  } cases[] = {
      {"TWOPENG.DAT", "write", 1, 75},
      {"TWUSER.DAT", "pwrite64", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const auto& [name, bytes] : before_) WriteFile(dir_ / name, bytes);
    std::filesystem::remove(dir_ / "VLTRAX.HST");
    Stop(c.file, c.call, c.when);
    ASSERT_EQ(RunIn(dir_, {"--recover"}).exit_code, 0);
    const auto recovered = GameBytes(dir_);
    std::vector<std::string> night = kNight;
    night.push_back("--once-a-day");
    const RunResult catch_up = RunIn(dir_, night);
    EXPECT_EQ(catch_up.exit_code, c.catch_up_exit) << catch_up.out << catch_up.err;
    const auto after = GameBytes(dir_);
    if (c.catch_up_exit != 0) {
      EXPECT_EQ(WithoutConfig(after), WithoutConfig(recovered));
    } else {
      EXPECT_EQ(after.at("TWOPENG.DAT").size(), 4 * kNewsRecordSize);
      EXPECT_LT(Balance(after.at("TWUSER.DAT"), 1), Balance(before_.at("TWUSER.DAT"), 1));
    }
  }
}

// Its dry run shows what it would do and leaves the journal.
TEST_F(RecoverTest, ItsDryRunPreviews) {
  Stop("TWUSER.DAT", "pwrite64", 3);
  const auto stopped = GameBytes(dir_);
  const std::string journal = ReadFile(dir_ / "VLTRAX.JNL");
  const RunResult result = RunIn(dir_, {"--recover", "--dry-run"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("would be undone..."), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("DRY RUN: no file was changed"), std::string::npos) << result.out;
  EXPECT_EQ(GameBytes(dir_), stopped);
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.JNL"), journal);
}

// A record it leaves to the operator is a status of its own; a lock held
// by another run is TWUSER.DAT's, the journal kept.
TEST_F(RecoverTest, ANamedRecordAndAHeldLockHaveTheirOwnStatus) {
  Stop("TWUSER.DAT", "pwrite64", 3);
  const int holder = ::open((dir_ / "TWUSER.DAT").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const RunResult locked = RunIn(dir_, {"--recover"});
  ::close(holder);
  EXPECT_EQ(locked.exit_code, 9);
  EXPECT_NE(locked.out.find("Another VAULTRAX run is using this game"), std::string::npos) << locked.out;
  EXPECT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));

  // Play spends the first victim's robbed balance below nothing.
  std::string players = ReadFile(dir_ / "TWUSER.DAT");
  const double spent = -5.0;
  std::memcpy(players.data() + kPlayerSize + kBalanceAt, &spent, sizeof spent);
  WriteFile(dir_ / "TWUSER.DAT", players);
  const RunResult named = RunIn(dir_, {"--recover"});
  EXPECT_EQ(named.exit_code, 10) << named.out;
  EXPECT_NE(named.out.find("Player #1 was left as the game has it"), std::string::npos) << named.out;
  EXPECT_EQ(Balance(ReadFile(dir_ / "TWUSER.DAT"), 1), spent);
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
}

// What the proof buys: in the night's mount namespace the count proves the
// victims reached, so play on one since is kept and its share given back;
// from another (the recovery unit's sandbox) only the records' values
// decide, which put every one right before play, and after play (a board
// on cron alone) leave the played victim named.
TEST_F(RecoverTest, PlayBeforeTheRecoveryIsProvenOnlyInTheNightsNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::vector<std::string> sandbox{"unshare", "-m", "--propagation", "private"};
  if (RunIn(dir_, {"--recover"}, sandbox).exit_code != 0) GTEST_SKIP() << "no private mount namespace here";
  const double played = 100.0;
  struct Case {
    const char* name;
    bool play;
    bool other_namespace;
    int exit_code;
    double victim_one;  // above its old balance
  };
  const Case cases[] = {
      {"recovered before play, in a sandbox", false, true, 0, 0.0},
      {"played, in the night's namespace", true, false, 0, played},
      {"played, in a sandbox", true, true, 10, -1.0},
  };
  const double old_balance = Balance(before_.at("TWUSER.DAT"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : before_) WriteFile(dir_ / name, bytes);
    Stop("TWUSER.DAT", "pwrite64", 3);
    std::string players = ReadFile(dir_ / "TWUSER.DAT");
    const double robbed = Balance(players, 1);
    ASSERT_LT(robbed, old_balance);
    if (c.play) {
      const double now = robbed + played;
      std::memcpy(players.data() + kPlayerSize + kBalanceAt, &now, sizeof now);
      WriteFile(dir_ / "TWUSER.DAT", players);
    }
    const RunResult result = RunIn(dir_, {"--recover"}, c.other_namespace ? sandbox : std::vector<std::string>{});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_EQ(result.out.find("Player #1 was left") != std::string::npos, c.exit_code == 10) << result.out;
    const double after = Balance(ReadFile(dir_ / "TWUSER.DAT"), 1);
    EXPECT_EQ(after, c.victim_one < 0 ? robbed + played : old_balance + c.victim_one);
    EXPECT_EQ(Balance(ReadFile(dir_ / "TWUSER.DAT"), 2), Balance(before_.at("TWUSER.DAT"), 2));
  }
}

TEST_F(RecoverTest, TheGamesDirectoryComesFromDP) {
  Stop("TWUSER.DAT", "pwrite64", 3);
  ScratchDir elsewhere;
  RunOptions options;
  options.cwd = elsewhere.path();
  const RunResult result = RunVaultrax({"--recover", "/DP:" + dir_.path()}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("was undone..."), std::string::npos) << result.out;
  EXPECT_EQ(WithoutConfig(GameBytes(dir_)), WithoutConfig(before_));
}

// systemctl stop sends SIGTERM to the running night: it ends whole, then
// the signal takes its effect.
TEST(StopSignalTest, ASigtermInTheMiddleOfANightEndsItWhole) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), tools::LargeGame(60000), error)) << error;
  const std::string players_before = ReadFile(dir / "TWUSER.DAT");
  const std::string pid_file = dir / "run.pid";
  RunOptions options;
  options.cwd = dir.path();
  options.wrapper = {"sh", "-c", "echo $$ > " + pid_file + "; exec \"$0\" \"$@\""};
  RunResult result;
  std::thread run([&] { result = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options); });
  bool sent = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sent && std::chrono::steady_clock::now() < give_up) {
    if (FileExists(dir / "VLTRAX.JNL") && FileExists(pid_file)) {
      const pid_t pid = static_cast<pid_t>(std::stol(ReadFile(pid_file)));
      sent = ::kill(pid, SIGTERM) == 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  run.join();
  ASSERT_TRUE(sent) << "the night's journal was never seen";
  EXPECT_EQ(result.signal, SIGTERM) << result.exit_code << result.out.substr(0, 2000);
  EXPECT_TRUE(result.out.ends_with("\u25a0 VAULTRAX run is complete...\n")) << result.out.substr(result.out.size() - 500);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  EXPECT_EQ(ReadFile(dir / "TWOPENG.DAT").size() % kNewsRecordSize, 0u);
  EXPECT_GE(ReadFile(dir / "TWOPENG.DAT").size(), 4 * kNewsRecordSize);
  const std::string players_after = ReadFile(dir / "TWUSER.DAT");
  int robbed = 0;
  for (std::size_t n = 1; (n + 1) * kPlayerSize <= players_after.size(); ++n) {
    robbed += Balance(players_after, n) < Balance(players_before, n) ? 1 : 0;
  }
  EXPECT_GT(robbed, 50000);
  EXPECT_TRUE(ReadFile(dir / "VLTRAX.LOG").ends_with("\xFE VAULTRAX run is complete...\r\n\r\n"));
}

}  // namespace
}  // namespace vaultrax::testing
