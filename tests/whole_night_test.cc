// A night happens whole or not at all: one run at a time, nothing but
// regular files, and a kill or a fault at any write leaves a game that the
// next run turns back into the untouched one.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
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

// The names of the files two games hold differently, for a failure's message.
void PrintTo(const Game& game, std::ostream* out) {
  for (const auto& [name, bytes] : game.files) *out << name << " (" << bytes.size() << " bytes) ";
}

Game ReadGame(const ScratchDir& dir) {
  Game game;
  for (const char* name : kGameFileNames) {
    if (std::filesystem::is_regular_file(dir / name)) game.files[name] = ReadFile(dir / name);
  }
  return game;
}

struct Point {
  std::string call;
  std::string fault;  // "signal=SIGKILL" or "error=..."
  int when;
};

std::vector<std::string> Injecting(const Point& point) {
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + point.call,
          "-e", "inject=" + point.call + ":" + point.fault + ":when=" + std::to_string(point.when)};
}

// A kill at the first flush after the robber's credits (the journal's and
// its directory's come first): the journal stands, every balance, message
// and the credits of the night are in the files, and it has not committed.
const Point kAfterTheLastWrite{"fsync", "signal=SIGKILL", 3};

class WholeNightTest : public ::testing::Test {
 protected:
  void MakeGame(const tools::GameSpec& game) {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
    before_ = Files();
  }
  Game Files() const { return ReadGame(dir_); }
  RunResult Run(const std::vector<std::string>& arguments, std::vector<std::string> wrapper = {}) const {
    return RunIn(dir_, arguments, std::move(wrapper));
  }

  ScratchDir dir_;
  Game before_;
};

tools::GameSpec SmallGame() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  return game;
}

double Balance(const std::string& players, std::size_t n) {
  double balance;
  std::memcpy(&balance, players.data() + n * 1426 + 1363, sizeof balance);
  return balance;
}

void PutBalance(std::string& players, std::size_t n, double balance) {
  std::memcpy(players.data() + n * 1426 + 1363, &balance, sizeof balance);
}

double Credits(const std::string& aliens, std::size_t n) { return Real48At(aliens, n * 76 + 70); }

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
    EXPECT_EQ(parameters.exit_code, 5);  // File access denied
    EXPECT_EQ(parameters.out, "Error opening parameter file: PARAMS.TXT.\n");
    EXPECT_EQ(Files(), before_);
  }
}

TEST_F(WholeNightTest, AFullDiskIsFoundBeforeTheFirstWrite) {
  struct Case {
    int when;  // the log's space is asked for first, then the messages', then the news'
    const char* context;
    int exit_code;
  };
  const Case cases[] = {{1, "RESERVING SPACE, VLTRAX.LOG", 101},
                        {2, "RESERVING SPACE, TWSMF.DAT", 4},
                        {3, "RESERVING SPACE, TWOPENG.DAT", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    MakeGame(SmallGame());
    for (const char* name : {"VLTRAX.LOG", "TWSMF.DAT", "TWOPENG.DAT"}) WriteFile(dir_ / name, "");
    before_ = Files();
    const RunResult result =
        Run({"/DAY:1234567", "/ODDS:100", "/LOG"}, Injecting({"fallocate", "error=ENOSPC", c.when}));
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(result.out.ends_with(std::string("**ERROR** Disk write error - \n  ") + c.context + ".\n")) << result.out;
    EXPECT_EQ(result.out.find("successful"), std::string::npos);
    EXPECT_EQ(Files(), before_);
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

TEST_F(WholeNightTest, AFileSizeLimitIsFoundBeforeTheFirstWrite) {
  struct Case {
    const char* limit;  // TWUSER.DAT ends at 11,408, TWSMF.DAT at 11,160 before the night's 1,488
    const char* context;
    int exit_code;
  };
  const Case cases[] = {{"12000", "RESERVING SPACE, TWSMF.DAT", 4}, {"5000", "RESERVING SPACE, TWUSER.DAT", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    tools::GameSpec game = SmallGame();
    game.message_records = 60;
    game.news_records = 1;
    MakeGame(game);
    const RunResult result = Run(kNight, {"prlimit", std::string("--fsize=") + c.limit});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(result.out.ends_with(std::string("**ERROR** Disk write error - \n  ") + c.context + ".\n")) << result.out;
    EXPECT_EQ(Files(), before_);
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

TEST_F(WholeNightTest, StopSignalsWaitForTheNightToFinish) {
  struct Case {
    const char* call;
    int when;
    const char* signal;
    bool whole_night;
    bool log = false;
  };
  const Case cases[] = {
      {"pwrite64", 1, "SIGTERM", true},     // the first balance written
      {"write", 12, "SIGHUP", true},        // a message or a report line
      {"pread64", 6, "SIGTERM", false},     // the count of the money: nothing written yet
      {"pwrite64", 2, "SIGTERM", true, true},  // with a log, which ends whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.signal);
    MakeGame(SmallGame());
    for (const char* name : {"TWSMF.DAT", "TWOPENG.DAT"}) WriteFile(dir_ / name, "");
    before_ = Files();
    std::vector<std::string> arguments = kNight;
    if (c.log) arguments.push_back("/LOG");
    const RunResult result = Run(arguments, Injecting({c.call, std::string("signal=") + c.signal, c.when}));
    const int number = std::string(c.signal) == "SIGTERM" ? SIGTERM : SIGHUP;
    EXPECT_TRUE(result.signal == number || result.exit_code == 128 + number) << result.exit_code << result.out;
    const Game after = Files();
    if (c.whole_night) {
      // The night's report is whole too.
      EXPECT_TRUE(result.out.ends_with("\u25a0 VAULTRAX run is complete...\n")) << result.out;
      EXPECT_EQ(after.files.at("TWSMF.DAT").size(), 8u * 186);
      EXPECT_EQ(after.files.at("TWOPENG.DAT").size(), 4u * 182);
      EXPECT_NE(after.files.at("ALIENS.DAT"), before_.files.at("ALIENS.DAT"));
      if (c.log) {
        EXPECT_TRUE(ReadFile(dir_ / "VLTRAX.LOG").ends_with("\xFE VAULTRAX run is complete...\r\n\r\n"));
      }
    } else {
      EXPECT_EQ(after.files.at("TWUSER.DAT"), before_.files.at("TWUSER.DAT"));
      EXPECT_EQ(after.files.at("TWSMF.DAT"), "");
    }
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

TEST_F(WholeNightTest, ADamagedOrForeignJournalIsRefusedAndNothingTouched) {
  MakeGame(SmallGame());
  // A real journal: the night stopped at its first flush after the last write.
  Run(kNight, Injecting(kAfterTheLastWrite));
  const std::string journal = ReadFile(dir_ / "VLTRAX.JNL");
  ASSERT_GT(journal.size(), 22u);
  const Game stopped = Files();
  std::string flipped = journal;
  flipped[100] ^= 0x01;  // in the plan
  // Larger than any night writes: refused from its size, unread.
  const std::string huge = journal + std::string(4 * 1024 * 1024, '\0');
  for (const std::string& bad : {std::string(), std::string("not a journal"), journal.substr(0, journal.size() - 1),
                                 flipped, huge}) {
    WriteFile(dir_ / "VLTRAX.JNL", bad);
    const RunResult result = Run(kQuietDay);
    EXPECT_EQ(result.exit_code, 12);
    EXPECT_TRUE(result.out.ends_with(
        "VLTRAX.JNL is damaged or was not written by VAULTRAX: the game was not touched.\n"
        "Look after the game's files, then remove VLTRAX.JNL to run again.\n"))
        << result.out;
    EXPECT_EQ(Files(), stopped);
    EXPECT_EQ(ReadFile(dir_ / "VLTRAX.JNL"), bad);
  }
  // A version this build does not know is no damage: the build that wrote
  // it is asked for, and the journal is not to be removed.
  std::string newer = journal;
  newer[8] = 0x7F;
  WriteFile(dir_ / "VLTRAX.JNL", newer);
  const RunResult result = Run(kQuietDay);
  EXPECT_EQ(result.exit_code, 12);
  EXPECT_TRUE(result.out.ends_with(
      "VLTRAX.JNL was written by a newer vaultrax; run that version: the game was not touched.\n"))
      << result.out;
  EXPECT_EQ(result.out.find("remove"), std::string::npos) << result.out;
  EXPECT_EQ(Files(), stopped);
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.JNL"), newer);
}

// A record another program appended after the night's stays where it is:
// the night's messages before it are addressed to no player instead of cut,
// and the report says so, once.
TEST_F(WholeNightTest, TheUndoKeepsWhatAnotherProgramAppendedAndSaysSoOnce) {
  tools::GameSpec game = SmallGame();
  game.message_records = 3;
  game.news_records = 2;
  MakeGame(game);
  WriteFile(dir_ / "VLTRAX.LOG", "");
  Run({"/DAY:1234567", "/ODDS:100", "/LOG"}, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  const std::string night_messages = ReadFile(dir_ / "TWSMF.DAT").substr(before_.files.at("TWSMF.DAT").size());
  ASSERT_EQ(night_messages.size(), 8u * 186);
  const std::string foreign_message(186, 'M');
  const std::string foreign_news(182, 'N');
  WriteFile(dir_ / "TWSMF.DAT", ReadFile(dir_ / "TWSMF.DAT") + foreign_message);
  WriteFile(dir_ / "TWOPENG.DAT", ReadFile(dir_ / "TWOPENG.DAT") + foreign_news);
  WriteFile(dir_ / "VLTRAX.LOG", "");

  const RunResult result = Run({"/DAY:0", "/LOG"});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string said =
      " was undone...\n"
      "  \u25a0 8 of its messages stay in TWSMF.DAT, addressed to no player, before the game's own records...\n";
  EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
  EXPECT_NE(ReadFile(dir_ / "VLTRAX.LOG").find("  \xFE 8 of its messages stay in TWSMF.DAT"), std::string::npos);
  std::string readdressed = night_messages;
  for (std::size_t at = 0; at < readdressed.size(); at += 186) readdressed[at + 161] = readdressed[at + 162] = '\0';
  Game expected = before_;
  expected.files["TWSMF.DAT"] += readdressed + foreign_message;
  expected.files["TWOPENG.DAT"] += foreign_news;
  EXPECT_EQ(Files(), expected);
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  // Only once: the next run has nothing to undo.
  EXPECT_EQ(Run(kQuietDay).out.find("interrupted"), std::string::npos);
}

// The game purged its old messages and wrote the file anew, longer than
// before the night: the journal's offsets say nothing of it any more, so
// the undo leaves it as it is, says so, and still gives the balances back.
TEST_F(WholeNightTest, AMessageFilePurgedSinceTheNightIsLeftAlone) {
  tools::GameSpec game = SmallGame();
  game.message_records = 3;
  game.news_records = 1;
  MakeGame(game);
  Run({"/DAY:1234567", "/ODDS:100"}, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  const std::string after_night = ReadFile(dir_ / "TWSMF.DAT");
  // The first record purged, the rest moved up, and new ones after them.
  const std::string purged = after_night.substr(186) + std::string(3 * 186, 'M');
  WriteFile(dir_ / "TWSMF.DAT", purged);

  const RunResult result = Run(kQuietDay);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find(" was undone...\n  \u25a0 TWSMF.DAT was rewritten since the night (its old records "
                            "purged?): what the night added to it was left as it is...\n"),
            std::string::npos)
      << result.out;
  Game expected = before_;
  expected.files["TWSMF.DAT"] = purged;
  EXPECT_EQ(Files(), expected);
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
}

TEST_F(WholeNightTest, TheUndoKeepsWhatTheGameChangedSince) {
  MakeGame(SmallGame());
  Run(kNight, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  // A day of play: victim 1 paid in 1,000, the robber spent 5,000, and the
  // game rewrote a byte of victim 2 that the night never owns.
  std::string players = ReadFile(dir_ / "TWUSER.DAT");
  PutBalance(players, 1, Balance(players, 1) + 1000.0);
  players[2 * 1426 + 100] ^= 0x5A;
  WriteFile(dir_ / "TWUSER.DAT", players);
  std::string aliens = ReadFile(dir_ / "ALIENS.DAT");
  const double robbed_credits = Credits(aliens, 2);
  ASSERT_GT(robbed_credits, Credits(before_.files.at("ALIENS.DAT"), 2));
  aliens[2 * 76 + 70 + 1] ^= 0x01;  // a hair away from the night's value
  const double spent = robbed_credits - Credits(aliens, 2);
  WriteFile(dir_ / "ALIENS.DAT", aliens);

  ASSERT_EQ(Run(kQuietDay).exit_code, 0);
  const Game after = Files();
  const std::string& players_before = before_.files.at("TWUSER.DAT");
  const std::string& players_after = after.files.at("TWUSER.DAT");
  EXPECT_EQ(Balance(players_after, 1), Balance(players_before, 1) + 1000.0);
  for (std::size_t n = 2; n <= 7; ++n) EXPECT_EQ(Balance(players_after, n), Balance(players_before, n)) << n;
  EXPECT_EQ(players_after[2 * 1426 + 100], static_cast<char>(players_before[2 * 1426 + 100] ^ 0x5A));
  EXPECT_NEAR(Credits(after.files.at("ALIENS.DAT"), 2), Credits(before_.files.at("ALIENS.DAT"), 2) - spent, 1e-3);
  EXPECT_EQ(after.files.at("TWSMF.DAT"), "");
}

// The night's own stamps read the clock: a night compares with another
// with the times in its records blanked.
std::string WithoutStamps(const std::string& name, std::string bytes) {
  const auto blank = [&](std::size_t record_size, std::size_t from, std::size_t to) {
    for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + from), bytes.begin() + static_cast<std::ptrdiff_t>(at + to),
                '\0');
    }
  };
  if (name == "TWSMF.DAT") blank(186, 165, 177);
  if (name == "TWOPENG.DAT") {
    blank(182, 161, 173);
    // The first news line ends in the time of day.
    const std::string robbed = "~cThe Galactic Bank at the Stardock was robbed by ";
    for (std::size_t at = 0; at + 182 <= bytes.size(); at += 182) {
      if (bytes.compare(at + 1, robbed.size(), robbed) != 0) continue;
      const std::size_t time = bytes.rfind("~2", at + 1 + static_cast<unsigned char>(bytes[at]));
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(time), bytes.begin() + static_cast<std::ptrdiff_t>(at + 161), '\0');
      bytes[at] = '\0';
    }
  }
  return bytes;
}

Game WithoutStamps(Game game) {
  for (auto& [name, bytes] : game.files) bytes = WithoutStamps(name, bytes);
  return game;
}

void PutGame(const ScratchDir& dir, const Game& game) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : game.files) WriteFile(dir / name, bytes);
}

const std::vector<std::string> kWriteCalls{"write", "writev", "pwrite64", "fsync", "rename", "ftruncate", "unlink"};

// How many times a run of the arguments makes each write-side call.
std::map<std::string, int> CountCalls(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  const std::string trace = dir / "calls.trace";
  std::string calls;
  for (const std::string& call : kWriteCalls) calls += (calls.empty() ? "" : ",") + call;
  RunOptions options;
  options.cwd = dir.path();
  options.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + calls};
  RunVaultrax(arguments, options);
  std::map<std::string, int> counts;
  std::istringstream lines(ReadFile(trace));
  std::filesystem::remove(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t name = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', name);
    if (paren != std::string::npos) ++counts[line.substr(name, paren - name)];
  }
  return counts;
}

// Runs check(point, dir) for every point on a few workers, each in its own
// directory; the failures it returns are gathered.
std::vector<std::string> Sweep(const std::vector<Point>& points,
                               const std::function<std::string(const Point&, const ScratchDir&)>& check) {
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      ScratchDir dir;
      for (std::size_t i = next++; i < points.size(); i = next++) {
        const std::string failure = check(points[i], dir);
        if (failure.empty()) continue;
        const std::lock_guard lock(mutex);
        failures.push_back(points[i].call + " " + points[i].fault + " at " + std::to_string(points[i].when) + ": " +
                           failure);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return failures;
}

class CrashSweepTest : public WholeNightTest {
 protected:
  void SetUp() override {
    tools::GameSpec game = SmallGame();
    game.message_records = 2;
    game.news_records = 1;
    MakeGame(game);
    // A partial record ends the message file: the night overwrites it, an undo puts it back.
    WriteFile(dir_ / "TWSMF.DAT", ReadFile(dir_ / "TWSMF.DAT") + std::string(100, 'p'));
    before_ = Files();
    counts_ = CountCalls(dir_, kNightWithLog);
    complete_ = WithoutStamps(Files());
    ASSERT_NE(complete_, before_);
    // The whole night moves money and makes none: what the victims lost the robber (alien 2) holds.
    const std::string& players_before = before_.files.at("TWUSER.DAT");
    const std::string& players_after = complete_.files.at("TWUSER.DAT");
    double lost = 0.0;
    for (std::size_t n = 1; n * 1426 < players_before.size(); ++n) lost += Balance(players_before, n) - Balance(players_after, n);
    EXPECT_NEAR(Credits(complete_.files.at("ALIENS.DAT"), 2) - Credits(before_.files.at("ALIENS.DAT"), 2), lost, 0.01);
    PutGame(dir_, before_);
  }

  // The game after the stopped run and one more run: untouched, or the
  // whole night; never a journal left over.
  std::string Settled(const ScratchDir& dir) const {
    const RunResult next = RunIn(dir, kQuietDay);
    if (next.exit_code != 0) return "the next run ended with " + std::to_string(next.exit_code) + ": " + next.out;
    if (FileExists(dir / "VLTRAX.JNL") || FileExists(dir / "VLTRAX.JN_")) return "a journal is left";
    const Game after = ReadGame(dir);
    if (after == before_ || WithoutStamps(after) == complete_) return "";
    std::string differ;
    for (const auto& [name, bytes] : after.files) {
      if (bytes != before_.files.at(name)) differ += " " + name;
    }
    return "neither untouched nor the whole night; changed:" + differ;
  }

  std::vector<Point> Points(const std::map<std::string, int>& counts, const std::vector<std::string>& calls,
                            const std::string& fault) const {
    std::vector<Point> points;
    for (const std::string& call : calls) {
      const auto found = counts.find(call);
      for (int n = 1; found != counts.end() && n <= found->second; ++n) points.push_back({call, fault, n});
    }
    return points;
  }

  const std::vector<std::string> kNightWithLog{"/DAY:1234567", "/ODDS:100", "/LOG"};
  std::map<std::string, int> counts_;
  Game complete_;
};

TEST_F(CrashSweepTest, AKillAtAnyWriteLeavesTheNextRunAWholeNightOrNone) {
  ASSERT_GT(counts_["write"], 20);
  ASSERT_GT(counts_["fsync"], 4);
  const auto failures = Sweep(Points(counts_, kWriteCalls, "signal=SIGKILL"), [&](const Point& point, const ScratchDir& dir) {
    PutGame(dir, before_);
    const RunResult killed = RunIn(dir, kNightWithLog, Injecting(point));
    if (killed.exit_code == 0) return std::string("the run was not stopped");
    return Settled(dir);
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Want of room before the commit point is undone by the run itself, after
// it the night is finished; any other error leaves the journal alone for
// the next run. The status is the failure's either way: as an EIO at the
// same write gives it, but for a log line's own error number.
// Under the recovery unit every start has a mount namespace of its own, so
// a kill's next run trusts only the durable marks: with nobody playing in
// between, the records' contents alone still put every one right, and
// none is named.
TEST_F(CrashSweepTest, AKillAtAnyWriteIsPutRightFromAnotherMountNamespaceNamingNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::vector<std::string> sandbox{"unshare", "-m", "--propagation", "private"};
  if (RunIn(dir_, kQuietDay, sandbox).exit_code != 0) GTEST_SKIP() << "no private mount namespace here";
  const auto failures = Sweep(Points(counts_, kWriteCalls, "signal=SIGKILL"), [&](const Point& point, const ScratchDir& dir) {
    PutGame(dir, before_);
    const RunResult killed = RunIn(dir, kNightWithLog, Injecting(point));
    if (killed.exit_code == 0) return std::string("the run was not stopped");
    const RunResult next = RunIn(dir, kQuietDay, sandbox);
    for (const char* named : {"was left as the game has it", "was not undone"}) {
      if (next.out.find(named) != std::string::npos) return "a record was named: " + next.out;
    }
    return Settled(dir);
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(CrashSweepTest, AFailureAtAnyWriteIsPutRightByTheRunOnlyForWantOfRoom) {
  const std::vector<std::string> calls{"write", "writev", "pwrite64", "fsync"};
  std::atomic<int> kept = 0;
  std::atomic<int> put_right = 0;
  const auto failures = Sweep(Points(counts_, calls, "error=EIO"), [&](const Point& at, const ScratchDir& dir) {
    std::map<std::string, int> status;
    for (const char* error : {"EIO", "EROFS"}) {
      PutGame(dir, before_);
      const RunResult failed = RunIn(dir, kNightWithLog, Injecting({at.call, std::string("error=") + error, at.when}));
      status[error] = failed.exit_code;
      if (failed.out.find("was undone") != std::string::npos || failed.out.find("was finished") != std::string::npos) {
        return std::string(error) + ": the run put the night right itself: " + failed.out;
      }
      const bool journal = FileExists(dir / "VLTRAX.JNL");
      if (failed.out.find("was not put right: check the disk") != std::string::npos) {
        if (!journal) return std::string(error) + ": no journal kept";
        ++kept;
      }
      if (std::string settled = Settled(dir); !settled.empty()) return std::string(error) + ": " + settled;
    }
    for (const char* error : {"ENOSPC", "EDQUOT", "EFBIG"}) {
      PutGame(dir, before_);
      const RunResult failed = RunIn(dir, kNightWithLog, Injecting({at.call, std::string("error=") + error, at.when}));
      if (FileExists(dir / "VLTRAX.JNL") || FileExists(dir / "VLTRAX.JN_")) return std::string(error) + ": a journal is left";
      const Game after = ReadGame(dir);
      if (after != before_ && WithoutStamps(after) != complete_) return std::string(error) + ": neither untouched nor whole";
      if (failed.out.find("was undone") != std::string::npos || failed.out.find("was finished") != std::string::npos) {
        ++put_right;
      }
      const bool own_number = failed.exit_code == 101 && (status["EIO"] == 160 || status["EIO"] == 162);
      if (failed.exit_code != status["EIO"] && !own_number) {
        return std::string(error) + ": exit " + std::to_string(failed.exit_code) + ", with EIO " +
               std::to_string(status["EIO"]) + ": " + failed.out;
      }
    }
    return std::string();
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_GT(kept, 0);
  EXPECT_GT(put_right, 0);
}

// The undo of a night that failed for want of room can meet a full disk
// itself (a write in place that needs a block, shared extents after a
// reflink copy): it stops as a failed undo does, the status still the
// night's, and the next run goes on.
TEST_F(CrashSweepTest, AFullDiskDuringTheRunsOwnUndoLeavesItToTheNextRun) {
  // The robber's pay is the fifth write in place: it and every one after fail.
  std::vector<std::string> wrapper{"strace", "-f", "-qq", "-o", "/dev/null", "-P", dir_ / "TWUSER.DAT", "-P",
                                   dir_ / "ALIENS.DAT", "-e", "inject=pwrite64:error=ENOSPC:when=5+"};
  const RunResult failed = Run(kNightWithLog, wrapper);
  EXPECT_EQ(failed.exit_code, 1) << failed.out;
  EXPECT_NE(failed.out.find("WRITING Record #2, ALIENS.DAT."), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("failed; the next run will try again."), std::string::npos) << failed.out;
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  EXPECT_EQ(Settled(dir_), "");
}

// A line of the undo's report that cannot be logged: the status stays the
// night's and the journal stays, so that the next run tells it again.
TEST_F(CrashSweepTest, AReportLineThatCannotBeLoggedLeavesTheJournalForTheNextRun) {
  const std::vector<std::string> wrapper{"strace", "-f", "-qq", "-o", "/dev/null", "-P", dir_ / "TWUSER.DAT", "-P",
                                         dir_ / "VLTRAX.LOG", "-e", "inject=pwrite64:error=ENOSPC:when=2",
                                         "-e", "inject=write:error=ENOSPC:when=8+"};
  const RunResult failed = Run(kNightWithLog, wrapper);
  EXPECT_EQ(failed.exit_code, 9) << failed.out;
  EXPECT_NE(failed.out.find("was undone"), std::string::npos) << failed.out;
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  EXPECT_EQ(WithoutStamps(Files()).files.at("TWUSER.DAT"), WithoutStamps(before_).files.at("TWUSER.DAT"));
  const RunResult next = Run(kQuietDay);
  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_NE(next.out.find("was undone"), std::string::npos) << next.out;
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
}

// An undo stopped halfway is done again, whole, by the run after it.
TEST_F(CrashSweepTest, AKillDuringTheUndoIsUndoneAgain) {
  RunIn(dir_, kNightWithLog, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  Game uncommitted = complete_;
  uncommitted.files["TWOPENG.DAT"] = WithoutStamps("TWOPENG.DAT", before_.files.at("TWOPENG.DAT"));
  ASSERT_EQ(WithoutStamps(Files()), uncommitted);
  const Game stopped = ReadGame(dir_);
  const std::string journal = ReadFile(dir_ / "VLTRAX.JNL");
  std::map<std::string, int> undo_counts = CountCalls(dir_, kQuietDay);
  ASSERT_EQ(Files(), before_);
  ASSERT_GT(undo_counts["ftruncate"], 0);
  const auto failures = Sweep(Points(undo_counts, kWriteCalls, "signal=SIGKILL"), [&](const Point& point, const ScratchDir& dir) {
    PutGame(dir, stopped);
    WriteFile(dir / "VLTRAX.JNL", journal);
    RunIn(dir, kQuietDay, Injecting(point));
    const std::string settled = Settled(dir);
    if (!settled.empty()) return settled;
    return ReadGame(dir) == before_ ? std::string() : std::string("the undo left a whole night");
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}


// Each of the journal's own opens that fails ends the run with the
// journal's report and the line that the next run takes the undo up; the
// journal stays, and a run without the fault undoes the night.
TEST_F(WholeNightTest, AJournalThatCannotBeOpenedSaysTheNextRunWillTryAgain) {
  // Its read, then (after the open of its lock) its open for the marks.
  for (const char* when : {"1", "3"}) {
    SCOPED_TRACE(when);
    MakeGame(SmallGame());
    Run(kNight, Injecting(kAfterTheLastWrite));
    const Game stopped = Files();
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    // The opens name the file as the run does, relative to the game's directory.
    std::vector<std::string> fault = InjectFault(dir_ / "VLTRAX.JNL", "openat", "EACCES", when);
    fault.insert(fault.begin() + 1, {"-P", "VLTRAX.JNL"});
    const RunResult failed = Run(kQuietDay, fault);
    EXPECT_EQ(failed.exit_code, 12) << failed.out;
    EXPECT_NE(failed.out.find("**ERROR** File access denied - \n"), std::string::npos) << failed.out;
    EXPECT_TRUE(failed.out.ends_with(" failed; the next run will try again.\n")) << failed.out;
    EXPECT_EQ(Files(), stopped);
    const RunResult again = Run(kQuietDay);
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find(" was undone..."), std::string::npos) << again.out;
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

// The undo's last step, the removal of its journal, fails as its others
// do: the next run tells the report again and removes it.
TEST_F(WholeNightTest, AJournalThatCannotBeRemovedSaysTheNextRunWillTryAgain) {
  MakeGame(SmallGame());
  Run(kNight, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  std::vector<std::string> fault = InjectFault(dir_ / "VLTRAX.JNL", "unlink", "EIO", "1");
  fault.insert(fault.begin() + 1, {"-P", "VLTRAX.JNL"});
  const RunResult failed = Run(kQuietDay, fault);
  EXPECT_EQ(failed.exit_code, 12) << failed.out;
  EXPECT_NE(failed.out.find(" was undone..."), std::string::npos) << failed.out;
  EXPECT_TRUE(failed.out.ends_with(" failed; the next run will try again.\n")) << failed.out;
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  const Game undone = Files();
  const RunResult again = Run(kQuietDay);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find(" was undone..."), std::string::npos) << again.out;
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  EXPECT_EQ(Files(), undone);
}

// Record 0 of TWUSER.DAT is the address of no player only while it holds
// none: where it is a player, the night's messages that stay before the
// game's keep their victims' address, and the report says why.
TEST_F(WholeNightTest, MessagesThatStayAreNotReaddressedToARecordZeroThatIsAPlayer) {
  tools::GameSpec game = SmallGame();
  game.message_records = 3;
  MakeGame(game);
  Run({"/DAY:1234567", "/ODDS:100"}, Injecting(kAfterTheLastWrite));
  ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
  const std::string foreign_message(186, 'M');
  const std::string messages = ReadFile(dir_ / "TWSMF.DAT") + foreign_message;
  WriteFile(dir_ / "TWSMF.DAT", messages);
  std::string players = ReadFile(dir_ / "TWUSER.DAT");
  players[0] = 1;
  players[1] = 'Z';
  players[42] = 1;
  WriteFile(dir_ / "TWUSER.DAT", players);

  const RunResult result = Run(kQuietDay);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find("  \u25a0 8 of its messages stay in TWSMF.DAT, addressed to their players, before the "
                            "game's own records: record 0 of TWUSER.DAT is a player...\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadFile(dir_ / "TWSMF.DAT"), messages);
  EXPECT_EQ(ReadFile(dir_ / "TWUSER.DAT").substr(0, 1426), players.substr(0, 1426));
}

// A committed night stopped in its news, TWOPENG.DAT left ending inside a
// record by a torn write: the finish writes its lines over the torn one,
// each whole, at whole-record offsets; so too where another program has the
// file open and it may not be cut.
TEST_F(WholeNightTest, AFinishedNightWritesWholeRecordsOverATornNewsLine) {
  for (const bool held_open : {false, true}) {
    SCOPED_TRACE(held_open ? "TWOPENG.DAT open in another program" : "TWOPENG.DAT open nowhere else");
    tools::GameSpec game = SmallGame();
    game.news_records = 2;
    MakeGame(game);
    const std::string news = dir_ / "TWOPENG.DAT";
    Run(kNight, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", news, "-P", "TWOPENG.DAT", "-e",
                 "inject=write:signal=SIGKILL:when=1"});
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    const std::string old_news = before_.files.at("TWOPENG.DAT");
    ASSERT_EQ(ReadFile(news), old_news);
    // What a power cut keeps of the news write: part of its first line's text.
    const std::string kept = std::string("\x20Vashtar Null robbed the Galactic ").substr(0, 30);
    WriteFile(news, old_news + kept);

    const int holder = held_open ? ::open(news.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const RunResult result = Run(kQuietDay);
    if (holder >= 0) ::close(holder);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find(" was finished: its news was added..."), std::string::npos) << result.out;
    const std::string after = ReadFile(news);
    // Where another program has the file open it may be appending there:
    // the torn line is not written over but filled to a whole record, and
    // the news goes after it in one O_APPEND write.
    const std::size_t torn = held_open ? 1 : 0;
    ASSERT_EQ(after.size(), old_news.size() + (torn + 4) * 182);
    EXPECT_EQ(after.substr(0, old_news.size()), old_news);
    if (held_open) {
      EXPECT_EQ(after.substr(old_news.size(), 182), kept + std::string(182 - kept.size(), '\0'));
    }
    for (std::size_t line = 0; line < 4; ++line) {
      EXPECT_EQ(after[old_news.size() + (torn + line) * 182 + 173], '\x08') << line;  // each line's date field
    }
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

// An undo stopped at one of its balance writes (killed, or the write
// failing), play on every balance, then the retry on the same boot: the
// undo's count says which writes happened, so every share comes back once
// and the play is kept; only the victim whose write was under way may be
// named, as neither its value before nor after the write is left.
TEST_F(WholeNightTest, ARetriedUndoGivesEveryShareBackOnceAfterPlay) {
  const std::string players_path = dir_ / "TWUSER.DAT";
  for (const char* fault : {"signal=SIGKILL", "error=ENOSPC", "error=EIO"}) {
    for (int when = 1; when <= 4; ++when) {
      SCOPED_TRACE(std::string(fault) + " at write " + std::to_string(when));
      MakeGame(SmallGame());
      Run(kNight, Injecting(kAfterTheLastWrite));
      ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
      const RunResult stopped =
          Run(kQuietDay, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", players_path, "-P", "TWUSER.DAT", "-e",
                          "inject=pwrite64:" + std::string(fault) + ":when=" + std::to_string(when)});
      ASSERT_NE(stopped.exit_code, 0) << stopped.out;
      std::string players = ReadFile(players_path);
      const std::size_t count = players.size() / 1426;
      for (std::size_t n = 1; n < count; ++n) PutBalance(players, n, Balance(players, n) + 100.0);
      WriteFile(players_path, players);

      const RunResult retry = Run(kQuietDay);
      ASSERT_EQ(retry.exit_code, 0) << retry.out;
      ASSERT_NE(retry.out.find(" was undone..."), std::string::npos) << retry.out;
      const std::string after = ReadFile(players_path);
      int named = 0;
      for (std::size_t n = 1; n < count; ++n) {
        if (retry.out.find("Player #" + std::to_string(n) + " was left") != std::string::npos) {
          ++named;
          continue;
        }
        EXPECT_DOUBLE_EQ(Balance(after, n), Balance(before_.files.at("TWUSER.DAT"), n) + 100.0) << n << retry.out;
      }
      EXPECT_LE(named, 1) << retry.out;
    }
  }
}

// A TWUSER.DAT that is not the night's gives nothing by arithmetic: its
// line names the file; the day's ordinary work (a sign-up raising the
// player count, play on a victim) does not stop the arithmetic, and a
// player count lowered below a victim limits that victim alone.
TEST_F(WholeNightTest, ATWUSERThatIsNotTheNightsGetsNoArithmetic) {
  std::string complete_players;
  const std::string players_path = dir_ / "TWUSER.DAT";
  const std::string config_path = dir_ / "TWCFIG.DAT";
  const std::string not_the_nights = "  \u25a0 TWUSER.DAT is not the file the night wrote (";
  const struct {
    const char* what;
    std::function<void(const std::string& backup)> change;
    bool arithmetic;
  } cases[] = {
      {"a backup copied over it, the same inode, then played on",
       [&](const std::string& backup) {
         std::string players = backup;
         PutBalance(players, 1, Balance(players, 1) + 1.0);
         WriteFile(players_path, players);
       },
       false},

      {"a sign-up raising the player count and play on victim 1",
       [&](const std::string&) {
         std::string config = ReadFile(config_path);
         config[127] = static_cast<char>(config[127] + 1);
         WriteFile(config_path, config);
         std::string players = ReadFile(players_path);
         PutBalance(players, 1, Balance(players, 1) + 100.0);
         WriteFile(players_path, players + players.substr(1426, 1426));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeGame(SmallGame());
    const std::string backup = ReadFile(players_path);
    Run(kNight, Injecting(kAfterTheLastWrite));
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    complete_players = ReadFile(players_path);
    c.change(backup);
    const std::string changed = ReadFile(players_path);
    const RunResult result = Run(kQuietDay);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out.find(not_the_nights) == std::string::npos, c.arithmetic) << result.out;
    const std::string after = ReadFile(players_path);
    if (c.arithmetic) {
      EXPECT_DOUBLE_EQ(Balance(after, 1), Balance(backup, 1) + 100.0);
      EXPECT_DOUBLE_EQ(Balance(after, 2), Balance(backup, 2));
    } else {
      // Only a balance holding exactly the night's value is put back; the
      // backup holds none, and nothing is given by arithmetic.
      for (std::size_t n = 1; n < after.size() / 1426; ++n) {
        const double now = Balance(changed, n);
        const bool night = now != Balance(backup, n) && now == Balance(complete_players, n);
        EXPECT_DOUBLE_EQ(Balance(after, n), night ? Balance(backup, n) : now) << n;
      }
    }
  }
}

// TWSMF.DAT ended in a partial record, which the night's first message went
// over; a power cut kept either the night's bytes without the new length or
// the length without the bytes. Either is the night's torn record: the
// undo puts the game's partial record back as it was.
TEST_F(WholeNightTest, ATornWriteOverAPartialLastRecordIsPutBack) {
  const std::string messages_path = dir_ / "TWSMF.DAT";
  const std::string partial(100, 'm');
  const struct {
    const char* what;
    std::function<std::string(const std::string& night_first)> state;
  } cases[] = {
      {"the night's bytes without the length", [&](const std::string& night) { return night.substr(0, 100); }},
      {"the length without the bytes", [&](const std::string&) { return partial + std::string(86, '\0'); }},
      {"the length and part of the bytes", [&](const std::string& night) { return night.substr(0, 150); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeGame(SmallGame());
    WriteFile(messages_path, partial);
    Run(kNight, Injecting(kAfterTheLastWrite));
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    const std::string night = ReadFile(messages_path);
    ASSERT_EQ(night.size(), 8u * 186);
    WriteFile(messages_path, c.state(night));
    const RunResult result = Run(kQuietDay);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find(" was undone..."), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(messages_path), partial);
  }
}

// The same boot is not the same mount: a night killed, then its undo run
// through a bind mount of the game's directory (a mount of its own, made in
// a private mount namespace that ends with the run) takes only the night's
// durable marks as proven, and says why. On the night's own mount the
// mapped count is trusted, and no such line is shown.
// The night's mapped count is its page cache's only where the next run
// reads the same unique mount id in the same mount namespace: a service's
// sandbox (a namespace of its own each start) and a remount in the night's
// namespace trust only the durable marks, each with its line.
TEST_F(WholeNightTest, AnotherMountOrMountNamespaceTrustsOnlyTheDurableMarks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string remounted = "  \u25a0 The game's file system was mounted again since the night";
  const std::string sandboxed = "  \u25a0 This run sees the game's files through another mount namespace";
  // The night killed after its last write, in the namespace the script runs in.
  const std::string night = "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGKILL:when=3 \"$0\" " +
                            std::string(kRobAlways[0]) + " " + kRobAlways[1] + "; ";
  struct Case {
    const char* name;
    std::string script;  // the night and then the next run, "$0" the program
    const std::string* line;
  };
  const Case cases[] = {
      {"the night's mount", night + "exec \"$0\" \"$@\"", nullptr},
      {"another namespace", night + "exec unshare -m --propagation private \"$0\" \"$@\"", &sandboxed},
      {"remounted", night + "mount --bind \"$PWD\" \"$PWD\" && cd \"$PWD\" && exec \"$0\" \"$@\"", &remounted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeGame(SmallGame());
    const RunResult result =
        Run(kQuietDay, {"unshare", "-m", "--propagation", "private", "sh", "-c", c.script});
    if (result.out.find("was undone") == std::string::npos && result.err.find("unshare") != std::string::npos) {
      GTEST_SKIP() << "no private mount namespace here: " << result.err;
    }
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("was undone"), std::string::npos) << result.out;
    for (const std::string* line : {&remounted, &sandboxed}) {
      EXPECT_EQ(result.out.find(*line) != std::string::npos, line == c.line) << result.out;
    }
    // Nothing was played on: the night's own values are put back either way.
    const Game after = Files();
    EXPECT_EQ(after.files.at("TWUSER.DAT"), before_.files.at("TWUSER.DAT"));
    EXPECT_EQ(after.files.at("ALIENS.DAT"), before_.files.at("ALIENS.DAT"));
    EXPECT_EQ(after.files.at("TWSMF.DAT"), "");
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
  }
}

// The journal knows the device and inode of the game directory and of
// TWUSER.DAT. They decide nothing (the balances do), but say what a file that
// fails is: a backup copied over it (the night's inode), another file renamed
// over it, or another game's directory the journal was copied into; a game
// directory copied with its journal is undone as usual, with a line. The
// dry run of the undo says the same.
TEST_F(WholeNightTest, TheUndoSaysWhatTheFilesDeviceAndInodeShow) {
  const std::string not_the_nights = "  \u25a0 TWUSER.DAT is not the file the night wrote (";
  const std::string another_directory =
      "  \u25a0 The game directory is not the one the night ran in (moved or copied with its journal?): its files "
      "were judged by what they hold...\n";
  // Play on victim 1, written to a file renamed over TWUSER.DAT.
  const auto renamed_over = [](const std::string& directory, std::string players) {
    PutBalance(players, 1, Balance(players, 1) + 100.0);
    WriteFile(directory + "/TWUSER.DA_", players);
    std::filesystem::rename(directory + "/TWUSER.DA_", directory + "/TWUSER.DAT");
  };
  const struct {
    const char* what;
    tools::GameSpec game;
    // Changes the stopped night's game (its backup at hand) and says where the next run goes.
    std::function<std::string(const std::string& game, const std::string& backup, const std::string& other)> change;
    const char* why;  // in TWUSER.DAT's line; none where the arithmetic goes on
    bool directory_line;
  } cases[] = {
      {"a backup copied over TWUSER.DAT, the same inode", SmallGame(),
       [](const std::string& game, const std::string& backup, const std::string&) {
         std::string players = backup;
         PutBalance(players, 1, Balance(players, 1) + 100.0);
         WriteFile(game + "/TWUSER.DAT", players);
         return game;
       },
       "restored from a backup?", false},
      {"a backup renamed over TWUSER.DAT", SmallGame(),
       [&](const std::string& game, const std::string& backup, const std::string&) {
         renamed_over(game, backup);
         return game;
       },
       "replaced by another file since the night", false},
      {"TWUSER.DAT rewritten by rename with its own content", SmallGame(),
       [&](const std::string& game, const std::string&, const std::string&) {
         renamed_over(game, ReadFile(game + "/TWUSER.DAT"));
         return game;
       },
       nullptr, false},
      {"the game directory renamed, the same inode", SmallGame(),
       [](const std::string& game, const std::string&, const std::string& other) {
         std::filesystem::rename(game, other);
         return other;
       },
       nullptr, false},
      {"the game directory copied with cp -a", SmallGame(),
       [](const std::string& game, const std::string&, const std::string& other) {
         const RunResult copied = RunCommand({"cp", "-a", game + "/.", other}, RunOptions{});
         EXPECT_EQ(copied.exit_code, 0) << copied.err;
         return other;
       },
       nullptr, true},
      // Past its durable mark, so that victims are proven there too.
      {"the journal copied into another game with the same players", tools::LargeGame(4100),
       [](const std::string& game, const std::string&, const std::string& other) {
         std::string error;
         EXPECT_TRUE(tools::WriteGame(other, tools::LargeGame(4100), error)) << error;
         WriteFile(other + "/VLTRAX.JNL", ReadFile(game + "/VLTRAX.JNL"));
         return other;
       },
       "the journal comes from another game?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    const ScratchDir other;
    MakeGame(c.game);
    const std::string backup = ReadFile(dir_ / "TWUSER.DAT");
    Run(kNight, Injecting(kAfterTheLastWrite));
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    const std::string complete = ReadFile(dir_ / "TWUSER.DAT");
    const std::string directory = c.change(dir_.path(), backup, other.path());
    const std::string changed = ReadFile(directory + "/TWUSER.DAT");

    RunOptions options;
    options.cwd = directory;
    const Snapshot untouched = TakeSnapshot(directory);
    const RunResult preview = RunVaultrax({"/DAY:0", "--dry-run"}, options);
    EXPECT_EQ(TakeSnapshot(directory), untouched) << "the dry run changed a file";
    const RunResult result = RunVaultrax(kQuietDay, options);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::string previewed;
    std::istringstream lines(preview.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string would = " would be undone...";
      if (line.ends_with(would)) line = line.substr(0, line.size() - would.size()) + " was undone...";
      if (!line.starts_with("\u25a0 DRY RUN: ")) previewed += line + "\n";
    }
    EXPECT_NE(preview.out.find(" would be undone..."), std::string::npos) << preview.out;
    EXPECT_EQ(previewed, result.out);
    ASSERT_NE(result.out.find(" was undone..."), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(not_the_nights) == std::string::npos, c.why == nullptr) << result.out;
    if (c.why) {
      EXPECT_NE(result.out.find(not_the_nights + c.why + ")"), std::string::npos) << result.out;
      // The file's own line tells why it disagrees with the night's count.
      EXPECT_EQ(result.out.find("had lost some of what the night wrote"), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.out.find(another_directory) != std::string::npos, c.directory_line) << result.out;

    const std::string after = ReadFile(directory + "/TWUSER.DAT");
    ASSERT_EQ(after.size(), changed.size());
    for (std::size_t n = 1; n < after.size() / 1426; ++n) {
      const double now = Balance(changed, n);
      const double night = Balance(complete, n);
      const double old = Balance(backup, n);
      if (c.why) {
        // Nothing by arithmetic: only the night's own value is put back.
        EXPECT_DOUBLE_EQ(Balance(after, n), now != old && now == night ? old : now) << n;
      } else if (now == night) {
        EXPECT_DOUBLE_EQ(Balance(after, n), old) << n;
      } else {
        EXPECT_NEAR(Balance(after, n), now + (old - night), 1e-6) << n;  // the share back, the play kept
      }
    }
    EXPECT_FALSE(FileExists(directory + "/VLTRAX.JNL"));
  }
}

// Each cause has its own line, made from what the undo found: a message
// file the game deleted is no file system that lost the night's pages, a
// whole game put back from before the night is the TWUSER.DAT line, and
// another game's journal changes and names nothing of that game's.
TEST_F(WholeNightTest, EachCauseHasItsOwnLine) {
  const std::string lost_line = "had lost some of what the night wrote";
  const struct {
    const char* what;
    // Changes the stopped night's game (the files before the night at hand)
    // and says where the next run goes.
    std::function<std::string(const std::string& game, const Game& backup, const std::string& other)> change;
    const char* line;
    bool undone;  // TWUSER.DAT back as it was before the night
  } cases[] = {
      {"TWSMF.DAT deleted by the game",
       [](const std::string& game, const Game&, const std::string&) {
         std::filesystem::remove(game + "/TWSMF.DAT");
         return game;
       },
       "  \u25a0 TWSMF.DAT was deleted since the night (by the game?): the night's messages went with it...\n", true},
      {"TWSMF.DAT replaced by the game with its records before the night",
       [](const std::string& game, const Game& backup, const std::string&) {
         WriteFile(game + "/TWSMF.DA_", backup.files.at("TWSMF.DAT"));
         std::filesystem::rename(game + "/TWSMF.DA_", game + "/TWSMF.DAT");
         return game;
       },
       "  \u25a0 TWSMF.DAT was replaced since the night (by the game?): its records were judged by what they "
       "hold...\n",
       true},
      {"the whole game put back from before the night, then played",
       [](const std::string& game, const Game& backup, const std::string&) {
         for (const auto& [name, bytes] : backup.files) WriteFile(game + "/" + name, bytes);
         std::string players = backup.files.at("TWUSER.DAT");
         PutBalance(players, 1, Balance(players, 1) + 100.0);
         WriteFile(game + "/TWUSER.DAT", players);
         return game;
       },
       "  \u25a0 TWUSER.DAT is not the file the night wrote (restored from a backup?)", false},
      {"the journal copied into another game",
       [](const std::string& game, const Game&, const std::string& other) {
         std::string error;
         EXPECT_TRUE(tools::WriteGame(other, tools::LargeGame(10), error)) << error;
         WriteFile(other + "/VLTRAX.JNL", ReadFile(game + "/VLTRAX.JNL"));
         return other;
       },
       "  \u25a0 The journal comes from another game (none of its players is here): nothing was changed...\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    const ScratchDir other;
    tools::GameSpec game = SmallGame();
    game.message_records = 3;
    MakeGame(game);
    Run(kNight, Injecting(kAfterTheLastWrite));
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL"));
    const std::string directory = c.change(dir_.path(), before_, other.path());
    const Game changed = ReadGame(directory == dir_.path() ? dir_ : other);
    RunOptions options;
    options.cwd = directory;
    const RunResult result = RunVaultrax(kQuietDay, options);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(lost_line), std::string::npos) << result.out;
    const Game after = ReadGame(directory == dir_.path() ? dir_ : other);
    EXPECT_EQ(after.files.at("TWUSER.DAT"),
              c.undone ? before_.files.at("TWUSER.DAT") : changed.files.at("TWUSER.DAT"));
    if (directory == other.path()) {
      // The day's run makes the message and news files a game lacks; nothing else.
      for (const auto& [name, bytes] : changed.files) EXPECT_EQ(after.files.at(name), bytes) << name;
      EXPECT_EQ(result.out.find("Player #"), std::string::npos) << result.out;
    }
    EXPECT_FALSE(FileExists(directory + "/VLTRAX.JNL"));
  }
}

}  // namespace
}  // namespace vaultrax::testing
