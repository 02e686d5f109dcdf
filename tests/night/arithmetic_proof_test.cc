// A night killed after its last write, then play on every victim and on
// the robber: the undo gives a share back by arithmetic only where it can
// prove the file is the one the night wrote; otherwise it names each
// record with its figure, for the operator's one command.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/stand_in_game.h"
#include "tests/night/watched_changes.h"
#include "text/real48.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr int kVictims = 6;  // every player, record n the n-th
constexpr double kOldCredits = 100000.0;
constexpr double kPlay = 100.0;
constexpr double kRobberPlay = 50.0;

double CreditsIn(const std::string& aliens) { return Real48At(aliens, kAlienSize + kCreditsAt); }

void SetCreditsIn(std::string& aliens, double credits) {
  const Real48 value = ToReal48(credits);
  std::memcpy(aliens.data() + kAlienSize + kCreditsAt, value.bytes.data(), value.bytes.size());
}

bool Says(const NightRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

class ArithmeticProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::GameSpec game = tools::LargeGame(kVictims);
    game.game_day = 900;
    game.aliens[0].credits = kOldCredits;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
    start_players_ = ReadFile(players_path_);
    start_aliens_ = ReadFile(aliens_path_);
    night_boot_ = NewBootIdFile(dir_.path());
    // Killed at the call after the robber's credits: every write of the
    // night is in the files, and it has not committed.
    bool paid = false;
    const NightRun night = RunWatched(
        dir_.path(), NightArguments(25, false),
        [&](const WriteCall& call) {
          if (paid) raise(SIGKILL);
          paid = call.kind == CallKind::kWriteAt && call.path.ends_with("ALIENS.DAT");
          return 0;
        },
        night_boot_);
    ASSERT_EQ(night.signal, SIGKILL) << Describe(night);
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    night_players_ = ReadFile(players_path_);
    ASSERT_NE(CreditsIn(ReadFile(aliens_path_)), kOldCredits);
  }

  // Play on every victim and on the robber, over what the files hold.
  void PlayOnEveryone() {
    std::string players = ReadFile(players_path_);
    for (int n = 1; n <= kVictims; ++n) SetBalanceIn(players, n, BalanceIn(players, n) + kPlay);
    WriteFile(players_path_, players);
    std::string aliens = ReadFile(aliens_path_);
    SetCreditsIn(aliens, CreditsIn(aliens) + kRobberPlay);
    WriteFile(aliens_path_, aliens);
  }

  NightRun Undo(bool reboot, std::vector<std::string> arguments = QuietArguments(false)) {
    return RunNight(dir_.path(), arguments, {nullptr, reboot ? NewBootIdFile(dir_.path()) : night_boot_});
  }

  void ExpectEveryShareBackWithThePlay() {
    const std::string players = ReadFile(players_path_);
    for (int n = 1; n <= kVictims; ++n) {
      EXPECT_NEAR(BalanceIn(players, n), BalanceIn(start_players_, n) + kPlay, 1e-6) << n;
    }
    EXPECT_NEAR(CreditsIn(ReadFile(aliens_path_)), kOldCredits + kRobberPlay, 1e-3);
  }

  platform::ScopedTempDir dir_;
  const std::string players_path_ = dir_ / "TWUSER.DAT";
  const std::string aliens_path_ = dir_ / "ALIENS.DAT";
  const std::string named_path_ = dir_ / "VLTRAX.NAM";
  std::string start_players_;
  std::string start_aliens_;
  std::string night_players_;
  std::string night_boot_;
};

// Case 3: an ordinary day after a kill is no restored backup.
TEST_F(ArithmeticProofTest, EveryVictimPlayedOnTheNightsPageCacheGetsItsShareBack) {
  PlayOnEveryone();
  const NightRun undo = Undo(false);
  ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
  EXPECT_TRUE(Says(undo, "was undone...")) << undo.out;
  EXPECT_FALSE(Says(undo, "was left")) << undo.out;
  EXPECT_FALSE(Says(undo, "not the file the night wrote")) << undo.out;
  ExpectEveryShareBackWithThePlay();
  EXPECT_FALSE(FileExists(named_path_));
}

TEST_F(ArithmeticProofTest, AfterARebootEachIsNamedWithItsFigureAndOneCommandAppliesThem) {
  PlayOnEveryone();
  const std::string played_players = ReadFile(players_path_);
  const std::string played_aliens = ReadFile(aliens_path_);
  const NightRun undo = Undo(true);
  ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
  EXPECT_EQ(ReadFile(players_path_), played_players) << "nothing given by arithmetic";
  EXPECT_EQ(ReadFile(aliens_path_), played_aliens) << "no loot taken by arithmetic";
  for (int n = 1; n <= kVictims; ++n) {
    EXPECT_TRUE(Says(undo, "Player #" + std::to_string(n) + " was left as the game has it; its share back makes"))
        << n << undo.out;
  }
  EXPECT_TRUE(Says(undo, "Alien #1 was left as the game has it; the loot taken back makes its credits 100,050.00"))
      << undo.out;
  EXPECT_TRUE(Says(undo, "vaultrax --apply-named applies the figures above")) << undo.out;
  ASSERT_TRUE(FileExists(named_path_));

  // Play on one of them since: that one is left, and said so.
  std::string players = ReadFile(players_path_);
  SetBalanceIn(players, 2, BalanceIn(players, 2) + 1.0);
  WriteFile(players_path_, players);
  const std::string named = ReadFile(named_path_);
  const NightRun preview = Undo(true, {"--apply-named", "--dry-run"});
  ASSERT_EQ(preview.exit_code, 0) << Describe(preview);
  EXPECT_TRUE(Says(preview, "Player #1's bank balance was set to")) << preview.out;
  EXPECT_EQ(ReadFile(players_path_), players) << "the dry run wrote";
  EXPECT_EQ(ReadFile(named_path_), named) << "the dry run wrote";

  // Under the game's lock: held by another run, nothing is applied.
  const int holder = ::open(players_path_.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const NightRun locked = Undo(true, {"--apply-named"});
  ::close(holder);
  EXPECT_EQ(locked.exit_code, 9) << Describe(locked);
  EXPECT_EQ(ReadFile(players_path_), players);
  EXPECT_EQ(ReadFile(named_path_), named);

  const NightRun apply = Undo(true, {"--apply-named"});
  ASSERT_EQ(apply.exit_code, 0) << Describe(apply);
  EXPECT_TRUE(Says(apply, "Player #2 was not changed: its bank balance changed since it was named")) << apply.out;
  EXPECT_TRUE(Says(apply, "Alien #1's credits were set to 100,050.00")) << apply.out;
  EXPECT_FALSE(FileExists(named_path_));
  const std::string after = ReadFile(players_path_);
  for (int n = 1; n <= kVictims; ++n) {
    const double expected = n == 2 ? BalanceIn(players, 2) : BalanceIn(start_players_, n) + kPlay;
    EXPECT_NEAR(BalanceIn(after, n), expected, 1e-6) << n;
  }
  EXPECT_NEAR(CreditsIn(ReadFile(aliens_path_)), kOldCredits + kRobberPlay, 1e-3);

  // Exactly once.
  const NightRun again = Undo(true, {"--apply-named"});
  ASSERT_EQ(again.exit_code, 0) << Describe(again);
  EXPECT_TRUE(Says(again, "No named figures to apply")) << again.out;
  EXPECT_EQ(ReadFile(players_path_), after);
}

// Put back with cp (the same inode), then played: where a victim still
// holds its old value the file shows itself put back, and where every one
// played after a reboot nothing tells; either way nothing is given by
// arithmetic.
TEST_F(ArithmeticProofTest, ABackupCopiedOverThenPlayedGetsNothingByArithmetic) {
  for (const bool everyone_played : {false, true}) {
    SCOPED_TRACE(everyone_played ? "every victim played, after a reboot" : "victim 1 played, the same boot");
    if (everyone_played) {
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      SetUp();
    }
    std::string players = start_players_;
    for (int n = 1; n <= (everyone_played ? kVictims : 1); ++n) SetBalanceIn(players, n, BalanceIn(players, n) + kPlay);
    WriteFile(players_path_, players);
    const NightRun undo = Undo(everyone_played);
    ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
    EXPECT_EQ(ReadFile(players_path_), players) << undo.out;
    EXPECT_EQ(Says(undo, "TWUSER.DAT is not the file the night wrote (restored from a backup?)"), !everyone_played)
        << undo.out;
    for (int n = 1; n <= kVictims; ++n) {
      EXPECT_EQ(Says(undo, "Player #" + std::to_string(n) + " was left"), everyone_played || n == 1) << n << undo.out;
    }
    // Named without a figure where the file shows itself put back.
    EXPECT_EQ(Says(undo, "its share back makes"), everyone_played) << undo.out;
  }
}

TEST_F(ArithmeticProofTest, APlayerCountBelowAVictimLimitsThatVictimAlone) {
  PlayOnEveryone();
  std::string config = ReadFile(dir_ / "TWCFIG.DAT");
  config[127] = static_cast<char>(kVictims - 1);
  config[128] = 0;
  WriteFile(dir_ / "TWCFIG.DAT", config);
  const std::string played = ReadFile(players_path_);
  const NightRun undo = Undo(false);
  ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
  EXPECT_FALSE(Says(undo, "not the file the night wrote")) << undo.out;
  EXPECT_TRUE(Says(undo, "Player #6 was left as the game has it (its record lies past TWCFIG.DAT's player count)"))
      << undo.out;
  const std::string after = ReadFile(players_path_);
  for (int n = 1; n < kVictims; ++n) {
    EXPECT_FALSE(Says(undo, "Player #" + std::to_string(n) + " ")) << n << undo.out;
    EXPECT_NEAR(BalanceIn(after, n), BalanceIn(start_players_, n) + kPlay, 1e-6) << n;
  }
  EXPECT_EQ(BalanceIn(after, kVictims), BalanceIn(played, kVictims));
}

// Case 4: ALIENS.DAT copied back from a backup (the same inode), then
// played. No loot is taken from credits that never held it.
TEST_F(ArithmeticProofTest, ARobberPutBackFromABackupAndPlayedKeepsItsCredits) {
  for (const bool whole_directory : {false, true}) {
    SCOPED_TRACE(whole_directory ? "the whole game put back, the same boot" : "ALIENS.DAT alone, after a reboot");
    if (whole_directory) {
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      SetUp();
      std::string players = start_players_;
      SetBalanceIn(players, 1, BalanceIn(players, 1) + kPlay);
      WriteFile(players_path_, players);
    }
    std::string aliens = start_aliens_;
    SetCreditsIn(aliens, kOldCredits + kRobberPlay);
    WriteFile(aliens_path_, aliens);
    const NightRun undo = Undo(!whole_directory);
    ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
    EXPECT_EQ(ReadFile(aliens_path_), aliens) << undo.out;
    EXPECT_TRUE(Says(undo, "Alien #1 was left as the game has it")) << undo.out;
    EXPECT_EQ(Says(undo, "TWUSER.DAT is not the file the night wrote"), whole_directory) << undo.out;
  }
}

}  // namespace
}  // namespace vaultrax::testing
