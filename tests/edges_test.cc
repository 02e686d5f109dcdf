// Edges of whole runs where a plausible slip would pass every other test:
// control bytes of a name in the log, shared locks of another program, and
// a file-size limit at the exact end of the night's appends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kFriday = "2026-12-25 14:05:09";
const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100", "/LOG"};
const char* const kFiles[] = {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.LOG"};

std::map<std::string, std::string> Bytes(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : kFiles) {
    if (FileExists(dir / name)) files[name] = ReadFile(dir / name);
  }
  return files;
}

void MakeGame(const ScratchDir& dir, const tools::GameSpec& game) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
}

RunResult RunIn(const ScratchDir& dir, const std::vector<std::string>& arguments,
                std::vector<std::string> wrapper = {}) {
  return RunFrozenIn(dir, kFriday, arguments, std::move(wrapper));
}

tools::GameSpec Demo() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  return game;
}

// Every byte below 32, and 127, in a name: alone, in the tail the line's
// eight-byte look leaves, and inside one of its words, among bytes of the
// upper half too (whose top bit a wrong mask would take for a borrow).
TEST(LogControlBytesTest, EachControlByteOfANameIsAQuestionMarkInTheLog) {
  std::vector<int> codes;
  for (int code = 0; code < 32; ++code) codes.push_back(code);
  codes.push_back(127);
  // The line is "      \xFE Taking 25 credits from " (31 bytes), the name and "...".
  const auto names = [](char c) {
    return std::vector<std::string>{std::string(1, c), "Pilot Nine" + std::string(1, c), "Ace" + std::string(1, c) + "Pilot",
                                    "\xE9\xFF" + std::string(1, c) + "\x80\xA0\x9F\xE0Zed"};
  };
  tools::GameSpec game = Demo();
  game.players.clear();
  for (const int code : codes) {
    for (const std::string& name : names(static_cast<char>(code))) game.players.push_back({name, 1, 100.0});
  }
  ScratchDir dir;
  MakeGame(dir, game);
  const RunResult result = RunIn(dir, {"/ODDS:100", "/LOG"});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string log = ReadFile(dir / "VLTRAX.LOG");
  for (const int code : codes) {
    SCOPED_TRACE(code);
    for (std::string name : names(static_cast<char>(code))) {
      std::replace(name.begin(), name.end(), static_cast<char>(code), '?');
      EXPECT_NE(log.find("\r\n      \xFE Taking 25 credits from " + name + "...\r\n"), std::string::npos) << name;
    }
  }
  for (std::size_t at = 0; at < log.size(); ++at) {
    const auto code = static_cast<unsigned char>(log[at]);
    if (code == '\r') {
      EXPECT_EQ(log[at + 1], '\n') << at;
      ++at;
      continue;
    }
    EXPECT_TRUE(code >= 32 && code != 127) << "byte " << int{code} << " at " << at;
  }
}

const std::string kLockReport = "**ERROR** File access denied - \n  OPENING TWUSER.DAT.\n";

// A reader's lock is a lock too: an emulator that maps a DOS share lock to a
// shared one is still in the game, so the night is refused as for a write lock.
TEST(SharedLockTest, ASharedPosixOrOfdLockOfAnotherProgramRefusesTheRun) {
  const struct {
    const char* title;
    int command;
    off_t start, length;
  } cases[] = {{"POSIX, whole file", F_SETLK, 0, 0},
               {"POSIX, one record", F_SETLK, 1426, 1426},
               {"OFD, whole file", F_OFD_SETLK, 0, 0},
               {"OFD, past the end", F_OFD_SETLK, 1 << 20, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    tools::GameSpec game = Demo();
    game.game_day = 0;  // a run would write the game day back
    game.message_records = 1;
    MakeGame(dir, game);
    const auto before = Bytes(dir);
    const RunResult result = RunWhileTwuserLocked(dir, kNight, c.command, F_RDLCK, c.start, c.length);
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_TRUE(result.out.ends_with(kLockReport + "  Another program holds a lock on TWUSER.DAT; nothing was changed.\n"))
        << result.out;
    EXPECT_TRUE(Bytes(dir) == before);
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  }
}

// The limit at the last byte the night appends to the largest file it
// writes. At the end of the messages, the news or the log the night ends
// whole (the log's room, reserved for the longest lines it could write,
// is worked out exactly where that passes the limit); one byte short it
// stops before its first write, and the next run without the limit makes
// the same night.
TEST(FileSizeLimitTest, AtTheEndOfTheNightsAppendsTheNightIsWholeAndOneByteShortTheNextRunPutsItRight) {
  for (const char* name : {"TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.LOG"}) {
    const std::string target = name;
    SCOPED_TRACE(target);
    // The target holds more than any other file, so its end is the furthest write.
    const auto make = [&](const ScratchDir& dir) {
      tools::GameSpec game = Demo();
      game.message_records = 1;
      game.news_records = 1;
      MakeGame(dir, game);
      if (target == "VLTRAX.LOG") WriteFile(dir / target, std::string(40000, 'L'));
      if (target == "TWSMF.DAT") WriteFile(dir / target, ReadFile(dir / target) + std::string(186 * 200, 'm'));
      if (target == "TWOPENG.DAT") WriteFile(dir / target, ReadFile(dir / target) + std::string(182 * 200, 'n'));
    };
    ScratchDir free_run;
    make(free_run);
    ASSERT_EQ(RunIn(free_run, kNight).exit_code, 0);
    const auto night = Bytes(free_run);
    std::size_t largest = 0;
    for (const auto& [name, bytes] : night) largest = std::max(largest, bytes.size());
    ASSERT_EQ(night.at(target).size(), largest);
    const auto game_files = [](std::map<std::string, std::string> files) {
      files.erase("VLTRAX.LOG");
      return files;
    };

    for (const std::size_t limit : {largest, largest - 1}) {
      SCOPED_TRACE(limit == largest ? "at the end" : "one byte short");
      ScratchDir dir;
      make(dir);
      const auto before = Bytes(dir);
      const RunResult first = RunIn(dir, kNight, {"prlimit", "--fsize=" + std::to_string(limit), "--"});
      EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
      if (limit == largest) {
        EXPECT_EQ(first.exit_code, 0) << first.out;
        EXPECT_TRUE(Bytes(dir) == night);
        continue;
      }
      EXPECT_NE(first.exit_code, 0) << first.out;
      EXPECT_TRUE(first.out.ends_with("**ERROR** Disk write error - \n  RESERVING SPACE, " + target + ".\n"))
          << first.out;
      EXPECT_TRUE(game_files(Bytes(dir)) == game_files(before));
      const RunResult next = RunIn(dir, kNight);
      EXPECT_EQ(next.exit_code, 0) << next.out;
      const auto after = Bytes(dir);
      EXPECT_TRUE(game_files(after) == game_files(night));
      // The log keeps what it held and the refused run's opening lines.
      if (target == "VLTRAX.LOG") {
        EXPECT_TRUE(after.at(target).starts_with(before.at(target)));
        EXPECT_TRUE(after.at(target).ends_with(night.at(target).substr(40000)));
      }
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
