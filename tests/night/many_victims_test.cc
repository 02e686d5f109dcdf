// A night of more than one undo step of victims, stopped past its first
// durable mark and undone after a reboot: where play changed the first
// victim past that mark, the step arithmetic at the mark is where a slip
// would treat that victim as proven; where every victim played, nothing
// proves the file the night's.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/stand_in_game.h"
#include "tests/night/watched_changes.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr int kPlayers = 5000;
constexpr int kDurableMark = 4096;    // the night makes its victims durable every 4,096
constexpr int kStopAt = kDurableMark + 10;  // the balance write the night is stopped at

// The game (its TWUSER.DAT in start), and the night stopped at balance write kStopAt.
void StopANightPastItsDurableMark(const platform::ScopedTempDir& dir, std::string& start) {
  tools::GameSpec game = tools::LargeGame(kPlayers);
  game.game_day = 900;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
  start = ReadFile(dir / "TWUSER.DAT");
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
}

TEST(ManyVictimsTest, PlayOnTheFirstVictimPastTheDurableMarkIsLeftAfterAReboot) {
  platform::ScopedTempDir dir;
  std::string start;
  StopANightPastItsDurableMark(dir, start);
  if (HasFatalFailure()) return;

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

// Every victim the durable mark proves has played since: after a reboot
// nothing tells the night's file from a backup put back and played on, so
// nothing is given by arithmetic, each is named with its figure, and the
// one command applies them.
TEST(ManyVictimsTest, EveryProvenVictimPlayedAfterARebootIsNamedWithItsFigure) {
  platform::ScopedTempDir dir;
  std::string start;
  StopANightPastItsDurableMark(dir, start);
  if (HasFatalFailure()) return;
  std::string played = ReadFile(dir / "TWUSER.DAT");
  for (int n = 1; n < kStopAt; ++n) SetBalanceIn(played, n, BalanceIn(played, n) + 100.0);
  WriteFile(dir / "TWUSER.DAT", played);

  const NightRun undo = RunNight(dir.path(), QuietArguments(false), {nullptr, NewBootIdFile(dir.path())});
  ASSERT_EQ(undo.exit_code, 0) << Describe(undo);
  EXPECT_NE(undo.out.find("TWUSER.DAT holds no victim at the night's value or its old one (each has played since)"),
            std::string::npos)
      << undo.out.substr(0, 2000);
  EXPECT_EQ(ReadFile(dir / "TWUSER.DAT"), played) << "nothing given by arithmetic";
  for (const int n : {1, kDurableMark, kDurableMark + 1}) {
    EXPECT_NE(undo.out.find("Player #" + std::to_string(n) + " was left as the game has it; its share back makes"),
              std::string::npos)
        << n;
  }

  const NightRun apply = RunNight(dir.path(), {"--apply-named"}, {nullptr, NewBootIdFile(dir.path())});
  ASSERT_EQ(apply.exit_code, 0) << Describe(apply);
  const std::string after = ReadFile(dir / "TWUSER.DAT");
  int wrong = 0;
  for (int n = 1; n <= kPlayers; ++n) {
    const double expected = BalanceIn(start, n) + (n < kStopAt ? 100.0 : 0.0);
    if (std::abs(BalanceIn(after, n) - expected) > 1e-6 && ++wrong <= 5) {
      ADD_FAILURE() << "player " << n << ": " << BalanceIn(after, n) << " for " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.NAM"));
}

}  // namespace
}  // namespace vaultrax::testing
