// A night happens whole or not at all: one run at a time, nothing but
// regular files, and a kill or a fault at any write leaves a game that the
// next run turns back into the untouched one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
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
      if (std::filesystem::is_regular_file(dir_ / name)) game.files[name] = ReadFile(dir_ / name);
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

TEST_F(WholeNightTest, AForeignAppenderDuringANightKeepsEveryRecord) {
  MakeGame(tools::LargeGame(20000));
  WriteFile(dir_ / "TWSMF.DAT", "");
  std::atomic<bool> done = false;
  std::size_t appended = 0;
  std::thread appender([&] {
    const int descriptor = open((dir_ / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
    while (!done) {
      std::string record(186, 'F');
      const std::string number = std::to_string(appended);
      record.replace(0, number.size(), number);
      ASSERT_EQ(write(descriptor, record.data(), record.size()), 186);
      ++appended;
      usleep(20);
    }
    close(descriptor);
  });
  const RunResult result = Run(kNight);
  done = true;
  appender.join();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string messages = ReadFile(dir_ / "TWSMF.DAT");
  ASSERT_EQ(messages.size(), (2 * 20000 + appended) * 186);
  std::size_t foreign = 0;
  std::uint16_t next_victim = 1;
  bool second = false;
  for (std::size_t at = 0; at < messages.size(); at += 186) {
    const std::string record = messages.substr(at, 186);
    if (record.back() == 'F') {
      EXPECT_EQ(record.substr(0, std::to_string(foreign).size()), std::to_string(foreign));
      ++foreign;
      continue;
    }
    const auto to = static_cast<std::uint16_t>(static_cast<unsigned char>(record[161]) |
                                               static_cast<unsigned char>(record[162]) << 8);
    ASSERT_EQ(to, next_victim) << at / 186;
    if (second) ++next_victim;
    second = !second;
  }
  EXPECT_EQ(foreign, appended);
  EXPECT_EQ(next_victim, 20001);
}

// Only regular files: a FIFO must never hang a run, a device never swallow it.
TEST_F(WholeNightTest, AnythingButARegularFileIsRefusedAtItsOpen) {
  struct Case {
    const char* file;
    int exit_code;
    const char* report;
  };
  const std::string denied = "**ERROR** File access denied - \n  ";
  const Case cases[] = {
      {"TWCFIG.DAT", 99, "TWCFIG.DAT.\nUnable to open TWCFIG.DAT.\n"},
      {"ALIENS.DAT", 1, "OPENING ALIENS.DAT.\n"},
      {"TWUSER.DAT", 9, "OPENING TWUSER.DAT.\n"},
      {"TWSMF.DAT", 4, "OPENING TWSMF.DAT.\n"},
      {"TWOPENG.DAT", 11, "OPENING TWOPENG.DAT.\n"},
  };
  const std::vector<std::string> timed{"timeout", "-s", "KILL", "20"};
  const auto replace_with = [&](const std::string& path, const std::string& kind) {
    std::filesystem::remove_all(path);
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    if (kind == "null") std::filesystem::create_symlink("/dev/null", path);
    if (kind == "directory") std::filesystem::create_directory(path);
  };
  for (const char* kind : {"fifo", "null", "directory"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " " + kind);
      for (const char* name : kGameFileNames) std::filesystem::remove_all(dir_ / name);
      MakeGame(SmallGame());
      WriteFile(dir_ / "TWSMF.DAT", "");
      WriteFile(dir_ / "TWOPENG.DAT", "");
      before_ = Files();
      replace_with(dir_ / c.file, kind);
      const RunResult result = Run({"/DAY:1234567", "/ODDS:100", "/LOG"}, timed);
      EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
      EXPECT_TRUE(result.out.ends_with(denied + c.report)) << result.out;
      Game after = Files();
      before_.files.erase(c.file);
      after.files.erase(c.file);
      EXPECT_EQ(after, before_);
    }
    SCOPED_TRACE(std::string("VLTRAX.LOG ") + kind);
    for (const char* name : kGameFileNames) std::filesystem::remove_all(dir_ / name);
    MakeGame(SmallGame());
    replace_with(dir_ / "VLTRAX.LOG", kind);
    const RunResult log = Run({"/DAY:0", "/LOG"}, timed);
    EXPECT_EQ(log.exit_code, 0);
    EXPECT_NE(log.out.find("Unable to create VLTRAX.LOG.\n"), std::string::npos) << log.out;

    SCOPED_TRACE(std::string("parameter file ") + kind);
    before_ = Files();
    replace_with(dir_ / "PARAMS.TXT", kind);
    const RunResult parameters = Run({"@PARAMS.TXT"}, timed);
    EXPECT_EQ(parameters.exit_code, 0);
    EXPECT_EQ(parameters.out, "Error opening parameter file: PARAMS.TXT.\n");
    EXPECT_EQ(Files(), before_);
  }
}

}  // namespace
}  // namespace vaultrax::testing
