// The undo of a night stopped after the robber was paid, before its commit,
// against play that a plausible slip in the undo would get wrong: a
// victim's slot taken by a near namesake, a robber that spent more than
// its loot.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include "tests/harness.h"
#include "text/real48.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr std::size_t kPlayerSize = 1426;
constexpr std::size_t kBalanceOffset = 1363;
constexpr std::size_t kAlienSize = 76;
constexpr std::size_t kCreditsOffset = 70;
constexpr std::size_t kRobber = 2;  // Vashtar Null, the demo's evil alien
const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100"};
// The demo's four victims, by record: 1, 2, 5 and 7.
const std::size_t kVictims[] = {1, 2, 5, 7};

// The night's calls on this game: a journal, its directory, then the four
// balances and the robber's credits; the third fsync, of TWUSER.DAT, comes
// after the robber was paid and before the commit.
RunResult StopAfterTheRobberIsPaid(const ScratchDir& dir) {
  return RunIn(dir, kNight, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:signal=SIGKILL:when=3"});
}

double BalanceOf(const std::string& players, std::size_t n) {
  double balance;
  std::memcpy(&balance, players.data() + n * kPlayerSize + kBalanceOffset, sizeof balance);
  return balance;
}

void SetBalance(std::string& players, std::size_t n, double balance) {
  std::memcpy(players.data() + n * kPlayerSize + kBalanceOffset, &balance, sizeof balance);
}

double CreditsOf(const std::string& aliens) {
  Real48 credits;
  std::memcpy(credits.bytes.data(), aliens.data() + kRobber * kAlienSize + kCreditsOffset, credits.bytes.size());
  return DecodeReal48(credits);
}

void SetCredits(std::string& aliens, double value) {
  Real48 credits;
  ASSERT_TRUE(EncodeReal48(value, credits));
  std::memcpy(aliens.data() + kRobber * kAlienSize + kCreditsOffset, credits.bytes.data(), credits.bytes.size());
}

// A demo game whose night was stopped after the robber was paid.
void MakeStoppedNight(const ScratchDir& dir) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), RobberyOnlyDemo(), error)) << error;
  const RunResult stopped = StopAfterTheRobberIsPaid(dir);
  ASSERT_EQ(stopped.signal, SIGKILL) << stopped.out;
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
}

class UndoEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(before_.path(), RobberyOnlyDemo(), error)) << error;
    players_ = ReadFile(before_ / "TWUSER.DAT");
  }

  static constexpr double kLoot = 31250.0 + 12062.6875 + 625000.0 + 249.875;
  ScratchDir before_;
  std::string players_;
};

// A new player in victim 1's slot whose name differs from the victim's only
// in its last byte: neither the night's value nor a balance of its own is
// undone, and the other victims are.
TEST_F(UndoEdgesTest, ASlotTakenByANearNamesakeIsLeftAndNamed) {
  for (const bool keeps_the_nights_value : {true, false}) {
    SCOPED_TRACE(keeps_the_nights_value ? "holding the night's value" : "a balance of its own");
    ScratchDir dir;
    MakeStoppedNight(dir);
    std::string players = ReadFile(dir / "TWUSER.DAT");
    const std::size_t name_at = 1 * kPlayerSize;
    ASSERT_EQ(players.substr(name_at, 19), "\x12" "Captain Orla Vance");
    players[name_at + 18] = 'f';
    if (!keeps_the_nights_value) SetBalance(players, 1, 500.0);
    WriteFile(dir / "TWUSER.DAT", players);
    const RunResult undo = RunIn(dir, {"/DAY:0"});
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_NE(undo.out.find("Player #1 was left as the game has it; check its bank balance..."), std::string::npos)
        << undo.out;
    const std::string after = ReadFile(dir / "TWUSER.DAT");
    EXPECT_EQ(after.substr(kPlayerSize, kPlayerSize), players.substr(kPlayerSize, kPlayerSize));
    for (const std::size_t n : kVictims) {
      if (n != 1) {
        EXPECT_EQ(BalanceOf(after, n), BalanceOf(players_, n)) << n;
      }
    }
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  }
}

// Play that spends more of the robber's credits than its loot: the loot is
// taken back from what is left, and where less than the loot is left the
// credits stay as play left them and are named.
TEST_F(UndoEdgesTest, ARobberThatSpentMoreThanItsLootGivesBackOnlyTheLoot) {
  const struct {
    double spent;
    double expected;
    bool named;
  } cases[] = {{kLoot + 100000.0, 1200000.0 - kLoot - 100000.0, false}, {1200000.0 + 1000.0, 1200000.0 + kLoot - 1201000.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spent);
    ScratchDir dir;
    MakeStoppedNight(dir);
    ASSERT_EQ(CreditsOf(ReadFile(dir / "ALIENS.DAT")), 1200000.0 + kLoot);
    std::string aliens = ReadFile(dir / "ALIENS.DAT");
    SetCredits(aliens, 1200000.0 + kLoot - c.spent);
    WriteFile(dir / "ALIENS.DAT", aliens);
    const RunResult undo = RunIn(dir, {"/DAY:0"});
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_EQ(CreditsOf(ReadFile(dir / "ALIENS.DAT")), c.expected) << undo.out;
    EXPECT_EQ(undo.out.find("Alien #2 was left as the game has it; check its credits...") != std::string::npos,
              c.named)
        << undo.out;
    EXPECT_EQ(ReadFile(dir / "TWUSER.DAT"), players_);
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  }
}

}  // namespace
}  // namespace vaultrax::testing
