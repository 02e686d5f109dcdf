// What an operator running it from cron meets: a root run that works as the
// game's owner, a log no game file can break, --quiet, and plain text where
// colour is not wanted. All on the real binary.
#include <gtest/gtest.h>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kFriday = "2026-12-25 14:05:09";
constexpr uid_t kNobody = 65534;
const std::vector<std::string> kNight = {"/DAY:1234567", "/ODDS:100", "/LOG"};
const std::string kDryStart = "\u25a0 DRY RUN: nothing will be written to any game file or the log...\n";
const std::string kDryEnd = "\u25a0 DRY RUN: no file was changed...\n";

void MakeGame(const std::string& directory, const tools::GameSpec& game = tools::DemoGame()) {
  std::filesystem::create_directories(directory);
  std::string error;
  ASSERT_TRUE(tools::WriteGame(directory, game, error)) << error;
}

RunResult RunIn(const std::string& directory, const std::vector<std::string>& arguments, RunOptions options = {}) {
  options.cwd = directory;
  return RunVaultrax(arguments, options);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string WithCrLf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

// Every regular file below the directory and its bytes.
std::map<std::string, std::string> FileBytes(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& [path, entry] : TakeSnapshot(directory)) {
    if (S_ISREG(entry.mode)) files[path] = entry.bytes;
  }
  return files;
}

// ---- a root run works as the game's owner ---------------------------------

// A game in a directory of the user nobody, below a scratch directory all may enter.
class RootRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run must start as root to give it up";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    MakeGame(game_);
    ASSERT_EQ(::chown(game_.c_str(), kNobody, kNobody), 0);
    for (const auto& item : std::filesystem::directory_iterator(game_)) {
      ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0);
    }
  }
  static std::string OwnerText(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
  }

  ScratchDir dir_;
  std::string game_ = dir_ / "game";
};

// A kill at the journal's removal keeps the journal to look at.
TEST_F(RootRunTest, EveryFileItCreatesIsTheGameOwners) {
  const std::string journal = game_ + "/VLTRAX.JNL";
  const struct {
    const char* title;
    std::vector<std::string> arguments;
    std::vector<std::string> wrapper;
    std::vector<const char*> created;
  } cases[] = {
      {"a night, stopped before its journal goes",
       {"/DP:" + game_, "/DAY:1234567", "/ODDS:100", "/LOG"},
       {"strace", "-f", "-qq", "-o", "/dev/null", "-P", journal, "-e", "inject=unlink:signal=SIGKILL:when=1"},
       {"TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.LOG", "VLTRAX.JNL"}},
      // The game of these is the one in the working directory.
      {"the help screen", {"/?", "/DP:/nowhere"}, {}, {"TWSMF.DAT", "TWOPENG.DAT"}},
      {"an empty command line", {}, {}, {"TWSMF.DAT", "TWOPENG.DAT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (const char* name : {"TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.LOG", "VLTRAX.JNL"}) {
      std::filesystem::remove(game_ + "/" + name);
    }
    RunOptions options;
    options.wrapper = c.wrapper;
    const RunResult result = RunIn(game_, c.arguments, options);
    // A bare run says why nobody can be robbed, and nothing else.
    EXPECT_EQ(result.err.empty(), !c.arguments.empty()) << result.err;
    EXPECT_EQ(result.err.find("unknown"), std::string::npos) << result.err;
    for (const char* name : c.created) EXPECT_EQ(OwnerText(game_ + "/" + name), "65534:65534") << name;
  }
}

// Links the game's user could plant, to a file only root may write.
TEST_F(RootRunTest, ALinkToARootFileLeavesItUntouched) {
  const std::string secret = dir_ / "secret";
  WriteFile(secret, "root's own\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const struct {
    const char* link;
    int exit_code;
    const char* report;
  } cases[] = {
      {"VLTRAX.LOG", 0, "Unable to create VLTRAX.LOG.\n"},
      {"TWOPENG.DAT", 11, "**ERROR** File access denied - \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string link = game_ + "/" + c.link;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(secret, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    const RunResult result = RunIn(game_, kNight);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(secret), "root's own\n");
    std::filesystem::remove(link);
  }
}

// An id that cannot be given up ends the run before anything of the game is
// opened, and so before anything is created.
TEST_F(RootRunTest, AnIdThatCannotBeGivenUpEndsTheRun) {
  const std::string cannot = "vaultrax: Unable to run as the owner of TWUSER.DAT (user 65534, group 65534): ";
  const struct {
    const char* inject;
    std::string notice;
  } cases[] = {
      {"setgroups:error=EPERM", cannot + "Operation not permitted.\n"},
      {"setgid:error=EPERM", cannot + "Operation not permitted.\n"},
      {"setuid:error=EAGAIN", cannot + "Resource temporarily unavailable.\n"},
      // A call that claims success and changed nothing.
      {"setuid:retval=0", cannot + "root could still be regained.\n"},
  };
  const Snapshot before = TakeSnapshot(game_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("inject=") + c.inject + ":when=1"};
    const RunResult result = RunIn(game_, kNight, options);
    EXPECT_EQ(result.exit_code, 77);
    EXPECT_EQ(result.err, c.notice);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(TakeSnapshot(game_), before);
  }
}

// ---- no control byte from a game file reaches the log ---------------------

TEST(ActivityLogTest, ControlBytesInNamesBecomeQuestionMarks) {
  const struct {
    std::string name;
    std::string logged;
  } players[] = {
      {"Evil\r\n* * * * * root /tmp/x", "Evil??* * * * * root /tmp/x"},
      {"Zed\x1a", "Zed?"},
      {std::string("Nul\0l", 5), "Nul?l"},
      {"Tab\tDel\x7f", "Tab?Del?"},
  };
  tools::GameSpec game;
  for (const auto& player : players) game.players.push_back({player.name, 1, 1000.0});
  game.aliens = {{"Bad\r\nAlien\x1a", -5, 0.0}};
  game.initial_game_day = 900;
  ScratchDir dir;
  MakeGame(dir.path(), game);
  const RunResult result = RunIn(dir.path(), {"/DAY:1234567", "/ODDS:100", "/TAKE:10", "/LOG"});
  ASSERT_EQ(result.exit_code, 0) << result.out;

  const std::string log = ReadFile(dir / "VLTRAX.LOG");
  std::vector<std::string> lines;
  std::istringstream stream(std::regex_replace(log, std::regex("\r\n"), "\n"));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.starts_with("* * * * *")) << line;
    for (const char c : line) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 && c != 127) << line;
  }
  const auto logged = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(logged("    \xFE Bad??Alien? cleans out the accounts...")) << log;
  for (const auto& player : players) {
    EXPECT_TRUE(logged("      \xFE Taking 100 credits from " + player.logged + "...")) << player.logged;
  }
  // The console shows the bytes as glyphs, and the news keeps the name as stored.
  EXPECT_NE(result.out.find("Evil\u266a\u25d9* * * * * root /tmp/x"), std::string::npos) << result.out;
  EXPECT_NE(ReadFile(dir / "TWOPENG.DAT").find("Bad\r\nAlien\x1a"), std::string::npos);
}

// ---- --quiet ---------------------------------------------------------------

// Under a frozen clock a quiet night and a loud one write the same bytes.
TEST(QuietTest, ACleanNightPrintsNothingAndWritesWhatALoudOneWrites) {
  const struct {
    const char* title;
    std::vector<std::string> arguments;
    std::string parameter_file;  // PARMS.TXT, the quiet run's only argument
    bool terminal;
  } cases[] = {
      {"a robbery", kNight, "", false},
      {"no robbery day", {"/DAY:0", "/LOG"}, "", false},
      {"a robbery on a terminal", kNight, "", true},
      {"quiet as a line of a parameter file", kNight, "/DAY:1234567\r\n--QUIET\r\n/ODDS:100\r\n/LOG\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir loud_dir, quiet_dir;
    MakeGame(loud_dir.path());
    MakeGame(quiet_dir.path());
    RunOptions options;
    options.fake_time = kFriday;
    const RunResult loud = RunIn(loud_dir.path(), c.arguments, options);
    std::vector<std::string> quiet_arguments = c.arguments;
    quiet_arguments.insert(quiet_arguments.begin() + 1, "--quiet");
    if (!c.parameter_file.empty()) {
      WriteFile(quiet_dir / "PARMS.TXT", c.parameter_file);
      WriteFile(loud_dir / "PARMS.TXT", c.parameter_file);
      quiet_arguments = {"@PARMS.TXT"};
    }
    options.terminal = c.terminal;
    const RunResult quiet = RunIn(quiet_dir.path(), quiet_arguments, options);
    ASSERT_EQ(loud.exit_code, 0) << loud.out;
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(loud.out, "");
    EXPECT_TRUE(FileExists(quiet_dir / "VLTRAX.LOG"));
    EXPECT_EQ(FileBytes(quiet_dir.path()), FileBytes(loud_dir.path()));
  }
}

// The night's date as the undo's line gives it (MM-DD-YYYY), by the local clock.
std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

TEST(QuietTest, AFailingNightPrintsExactlyItsErrorLines) {
  ScratchDir scratch;
  const std::string game = scratch / "game";
  const struct {
    const char* title;
    std::function<void()> spoil;
    std::vector<std::string> wrapper;
    int exit_code;
    std::string out;
  } cases[] = {
      {"no ALIENS.DAT", [&] { std::filesystem::remove(game + "/ALIENS.DAT"); }, {}, 1,
       "**ERROR** File not found - \n  OPENING " + Upper(game) + "\\ALIENS.DAT.\n"},
      {"no TWCFIG.DAT", [&] { std::filesystem::remove(game + "/TWCFIG.DAT"); }, {}, 99,
       "**ERROR** File not found - \n  " + Upper(game) + "\\TWCFIG.DAT.\nUnable to open " + Upper(game) +
           "\\TWCFIG.DAT.\n"},
      // The night goes on, and the rest is quiet.
      {"a log that cannot be made", [&] { std::filesystem::create_directory(game + "/VLTRAX.LOG"); }, {}, 0,
       "Unable to create VLTRAX.LOG.\n"},
      // Undone by the run itself, which says so.
      {"a full disk halfway", [] {}, InjectFault(game + "/TWSMF.DAT", "write,writev,pwrite64", "ENOSPC", "2"), 4,
       "**ERROR** Disk write error - \n  WRITING " + Upper(game) + "\\TWSMF.DAT.\n\u25a0 The interrupted night of " +
           TodayText() + " was undone...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::filesystem::remove_all(game);
    MakeGame(game);
    c.spoil();
    RunOptions options;
    options.wrapper = c.wrapper;
    const RunResult result = RunIn(game, {"/DP:" + game, "/DAY:1234567", "/ODDS:100", "/LOG", "--quiet"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
  }

  // The undo of a stopped night is told, and nothing else.
  std::filesystem::remove_all(game);
  MakeGame(game);
  RunOptions killing;
  killing.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:signal=SIGKILL:when=3"};
  ASSERT_NE(RunIn(game, kNight, killing).signal, 0);
  const RunResult undone = RunIn(game, {"/DAY:0", "--quiet"});
  EXPECT_EQ(undone.exit_code, 0);
  EXPECT_TRUE(std::regex_match(undone.out, std::regex("\u25a0 The interrupted night of [0-9-]+ was undone\\.\\.\\.\n")))
      << undone.out;
}

TEST(QuietTest, ADryRunPrintsOnlyItsDryRunLines) {
  ScratchDir dir;
  MakeGame(dir.path());
  const RunResult piped = RunIn(dir.path(), {"--quiet", "/DAY:1234567", "/ODDS:100", "--dry-run"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, kDryStart + kDryEnd);
  // On a terminal: the two lines in yellow, the colour put back, no screen
  // cleared and no cursor moved.
  RunOptions options;
  options.terminal = true;
  const RunResult shown = RunIn(dir.path(), {"--quiet", "/DAY:1234567", "/ODDS:100", "--dry-run"}, options);
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, "\x1b[93m" + WithCrLf(kDryStart + kDryEnd) + "\x1b[0m");
}

// They were asked for.
TEST(QuietTest, TheHelpScreenStillShows) {
  ScratchDir dir;
  MakeGame(dir.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/?", "--quiet"}, {"--quiet", "/HELP", "/LOG"}}) {
    SCOPED_TRACE(arguments[0]);
    const RunResult result = RunIn(dir.path(), arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, BannerText() + HelpText());
  }
}

// ---- plain text where colour is not wanted --------------------------------

TEST(ColourTest, NoColorAndADumbTerminalGetThePlainTextOfAPipe) {
  ScratchDir dir;
  MakeGame(dir.path());
  using Environment = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::vector<std::string> arguments;
    Environment environment;
    bool plain;
  } cases[] = {
      {{"/DAY:0"}, {{"NO_COLOR", "1"}, {"TERM", "xterm"}}, true},
      {{"/DAY:0"}, {{"TERM", "dumb"}}, true},
      {{"--help"}, {{"NO_COLOR", "yes"}}, true},
      {{"--help"}, {{"NO_COLOR", ""}, {"TERM", "dumb"}}, true},
      // An empty NO_COLOR asks for nothing.
      {{"/DAY:0"}, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.environment[0].first + "=" + c.environment[0].second);
    const RunResult piped = RunIn(dir.path(), c.arguments);
    RunOptions options;
    options.terminal = true;
    options.environment = c.environment;
    const RunResult shown = RunIn(dir.path(), c.arguments, options);
    EXPECT_EQ(shown.exit_code, 0);
    if (c.plain) {
      EXPECT_EQ(shown.out, WithCrLf(piped.out));
    } else {
      EXPECT_TRUE(shown.out.starts_with("\x1b[40m\x1b[2J\x1b[H\x1b[36m")) << shown.out;
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
