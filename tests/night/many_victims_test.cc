// A night of more than one undo step of victims, stopped past its first
// durable mark and undone after a reboot, where play changed the first
// victim past that mark: the step arithmetic at the mark is where a slip
// would treat that victim as proven.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/watched_changes.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr int kPlayers = 5000;
constexpr int kDurableMark = 4096;    // the night makes its victims durable every 4,096
constexpr int kStopAt = kDurableMark + 10;  // the balance write the night is stopped at

TEST(ManyVictimsTest, PlayOnTheFirstVictimPastTheDurableMarkIsLeftAfterAReboot) {
  platform::ScopedTempDir dir;
  tools::GameSpec game = tools::LargeGame(kPlayers);
  game.game_day = 900;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
  const std::string start = ReadFile(dir / "TWUSER.DAT");

  int balance_writes = 0;
  const NightRun night = RunWatched(
      dir.path(), NightArguments(25, false),
      [&](const WriteCall& call) {
        if (call.kind == CallKind::kWriteAt && call.path.ends_with("TWUSER.DAT") && ++balance_writes == kStopAt) {
          raise(SIGKILL);
        }
        return 0;
      },
      NewBootIdFile(dir.path()));
  ASSERT_EQ(night.signal, SIGKILL) << Describe(night);
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));

  // Every player of this game is a victim, record n the n-th.
  std::string played = ReadFile(dir / "TWUSER.DAT");
  for (int n = 1; n < kStopAt; ++n) ASSERT_NE(BalanceIn(played, n), BalanceIn(start, n)) << n;
  ASSERT_EQ(BalanceIn(played, kStopAt), BalanceIn(start, kStopAt));
  const int first_past = kDurableMark + 1;
  const double deposited = BalanceIn(played, first_past) + 100.0;
  SetBalanceIn(played, first_past, deposited);
  // The last victim the mark proves, played on too: its share comes back.
  SetBalanceIn(played, kDurableMark, BalanceIn(played, kDurableMark) + 100.0);
  WriteFile(dir / "TWUSER.DAT", played);

  const NightRun undo = RunNight(dir.path(), QuietArguments(false), {nullptr, NewBootIdFile(dir.path())});
  ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
  EXPECT_NE(undo.out.find("was undone..."), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("Player #4097 was left as the game has it"), std::string::npos) << undo.out;
  const std::string after = ReadFile(dir / "TWUSER.DAT");
  EXPECT_EQ(BalanceIn(after, first_past), deposited) << "no share given on a guess";
  EXPECT_EQ(BalanceIn(after, kDurableMark), BalanceIn(start, kDurableMark) + 100.0);
  EXPECT_EQ(undo.out.find("Player #4096 "), std::string::npos) << undo.out;
  int wrong = 0;
  for (int n = 1; n <= kPlayers; ++n) {
    if (n == first_past || n == kDurableMark) continue;
    if (BalanceIn(after, n) != BalanceIn(start, n) && ++wrong <= 5) {
      ADD_FAILURE() << "player " << n << ": " << BalanceIn(after, n) << " for " << BalanceIn(start, n);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

}  // namespace
}  // namespace vaultrax::testing
