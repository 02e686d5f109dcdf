// A night happens whole or not at all: one run at a time, nothing but
// regular files, and a kill or a fault at any write leaves a game that the
// next run turns back into the untouched one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kRobAlways[] = {"/DAY:1234567", "/ODDS:100"};
const std::vector<std::string> kNight(std::begin(kRobAlways), std::end(kRobAlways));
const std::vector<std::string> kQuietDay{"/DAY:0"};
const char* const kGameFileNames[] = {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT"};

struct Game {
  std::map<std::string, std::string> files;
  bool operator==(const Game&) const = default;
};

class WholeNightTest : public ::testing::Test {
 protected:
  void MakeGame(const tools::GameSpec& game) {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
    before_ = Files();
  }
  Game Files() const {
    Game game;
    for (const char* name : kGameFileNames) {
      if (FileExists(dir_ / name)) game.files[name] = ReadFile(dir_ / name);
    }
    return game;
  }
  RunResult Run(const std::vector<std::string>& arguments, std::vector<std::string> wrapper = {}) const {
    RunOptions options;
    options.cwd = dir_.path();
    options.wrapper = std::move(wrapper);
    return RunVaultrax(arguments, options);
  }

  ScratchDir dir_;
  Game before_;
};

tools::GameSpec SmallGame() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  return game;
}

const std::string kLockedOut =
    "**ERROR** File access denied - \n  OPENING TWUSER.DAT.\n"
    "  Another VAULTRAX run is using this game; nothing was changed.\n";

TEST_F(WholeNightTest, ARunFindingTheGameLockedWritesNothing) {
  tools::GameSpec game = SmallGame();
  game.game_day = 0;  // a run would write the game day back at start-up
  MakeGame(game);
  const int holder = open((dir_ / "TWUSER.DAT").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const RunResult result = Run({"/DAY:1234567", "/ODDS:100", "/LOG"});
  close(holder);
  EXPECT_EQ(result.exit_code, 9);
  EXPECT_TRUE(result.out.ends_with(kLockedOut)) << result.out;
  EXPECT_EQ(Files(), before_);
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.LOG"));
  // Once free, the game is robbed as usual.
  EXPECT_EQ(Run(kNight).exit_code, 0);
  EXPECT_NE(Files(), before_);
}

TEST_F(WholeNightTest, OfTwoRunsStartedTogetherExactlyOneRobs) {
  MakeGame(tools::LargeGame(20000));
  RunResult results[2];
  std::thread first([&] { results[0] = Run(kNight); });
  std::thread second([&] { results[1] = Run(kNight); });
  first.join();
  second.join();
  const int robbed = (results[0].exit_code == 0) + (results[1].exit_code == 0);
  ASSERT_EQ(robbed, 1) << results[0].out << results[1].out;
  const RunResult& refused = results[0].exit_code == 0 ? results[1] : results[0];
  EXPECT_EQ(refused.exit_code, 9);
  EXPECT_TRUE(refused.out.ends_with(kLockedOut)) << refused.out;
  const Game after = Files();
  EXPECT_EQ(after.files.at("TWSMF.DAT").size(), 2u * 20000 * 186);
  EXPECT_EQ(after.files.at("TWOPENG.DAT").size(), 4u * 182);
}

}  // namespace
}  // namespace vaultrax::testing
