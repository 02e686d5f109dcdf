// Start-up and the game's files: configuration, opening, creating and the
// name lookup, on the real binary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

const std::string& kBanner = BannerText();
constexpr const char* kThursday = "2026-12-24 09:30:00";
constexpr std::size_t kGameDayOffset = 148;

class StartupTest : public ::testing::Test {
 protected:
  void MakeGame(tools::GameSpec game = tools::DemoGame()) {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
  }
  RunResult Run(const std::vector<std::string>& arguments, std::vector<std::string> wrapper = {}) {
    RunOptions options;
    options.cwd = dir_.path();
    options.fake_time = kThursday;
    options.wrapper = std::move(wrapper);
    return RunVaultrax(arguments, options);
  }
  std::string File(const std::string& name) { return ReadFile(dir_ / name); }

  ScratchDir dir_;
};

// A robbery night whose first line cannot be written stops there: no game
// file is touched after it.
TEST_F(StartupTest, StandardOutputThatTakesNothingEndsWithDiskWriteError) {
  for (const bool closed_pipe : {false, true}) {
    SCOPED_TRACE(closed_pipe ? "closed pipe" : "full device");
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), tools::DemoGame(), error));
    WriteFile(dir / "TWSMF.DAT", "");
    WriteFile(dir / "TWOPENG.DAT", "");
    std::vector<std::string> before;
    for (const char* name : {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT"}) {
      before.push_back(ReadFile(dir / name));
    }
    RunOptions options;
    options.cwd = dir.path();
    options.fake_time = "2026-12-25 14:05:09";
    options.closed_stdout = closed_pipe;
    if (!closed_pipe) options.stdout_path = "/dev/full";
    const RunResult result = RunVaultrax({"/DAY:1234567", "/ODDS:100", "/LOG"}, options);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.signal, 0);
    EXPECT_NE(result.err.find("101"), std::string::npos) << result.err;
    std::vector<std::string> after;
    for (const char* name : {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT"}) {
      after.push_back(ReadFile(dir / name));
    }
    // The game day write-back comes before the first line.
    before[0][148] = after[0][148];
    before[0][149] = after[0][149];
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(dir / "VLTRAX.LOG"), "");
  }
}

TEST_F(StartupTest, NoArgumentsReadsNoConfiguration) {
  MakeGame();
  std::filesystem::remove(dir_ / "TWCFIG.DAT");
  const RunResult result = Run({});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out, kBanner + "\u25a0 Checking Day...\n\u25a0 No Robberies will take place today...\n");
}

TEST_F(StartupTest, ConfigurationThatCannotBeReadEndsWith99BeforeTheBanner) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& path);
    const char* message;
    std::string dp = "";
    std::string full_name = "TWCFIG.DAT";
  };
  const auto keep = [](const std::string&) {};
  const Case cases[] = {
      {"missing", [](const std::string& path) { std::filesystem::remove(path); }, "**ERROR** File not found - "},
      {"short", [](const std::string& path) { std::filesystem::resize_file(path, 353); }, "**ERROR** Disk read error - "},
      {"directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "**ERROR** File access denied - "},
      // The path keeps a closing backslash and gains one after anything else.
      {"path ending in a backslash", keep, "**ERROR** Path not found - ", "/DP:nowhere\\", "NOWHERE\\TWCFIG.DAT"},
      {"path ending in a slash", keep, "**ERROR** Path not found - ", "/DP:nowhere/", "NOWHERE/\\TWCFIG.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), tools::DemoGame(), error));
    c.damage(dir / "TWCFIG.DAT");
    RunOptions options;
    options.cwd = dir.path();
    std::vector<std::string> arguments{"/LOG"};
    if (!c.dp.empty()) arguments.push_back(c.dp);
    const RunResult result = RunVaultrax(arguments, options);
    EXPECT_EQ(result.exit_code, 99);
    EXPECT_EQ(result.out,
              std::string(c.message) + "\n  " + c.full_name + ".\nUnable to open " + c.full_name + ".\n");
    EXPECT_FALSE(FileExists(dir / "VLTRAX.LOG"));
  }
}

TEST_F(StartupTest, HelpAndEmptyCommandLinesNeverOpenTheConfiguration) {
  MakeGame();
  std::filesystem::resize_file(dir_ / "TWCFIG.DAT", 10);
  for (const char* help : {"?", "/?", "-H", "help"}) {
    const RunResult result = Run({help, "/DP:C:\\NOWHERE"});
    EXPECT_EQ(result.exit_code, 0) << help << result.out;
    EXPECT_NE(result.out.find("Optional command line parameters:"), std::string::npos) << help;
  }
}

TEST_F(StartupTest, MissingGameDayIsWrittenBackOnce) {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 0;
  game.initial_game_day = 500;
  MakeGame(game);
  std::string before = File("TWCFIG.DAT");
  WriteFile(dir_ / "TWCFIG.DAT", before + "trailing bytes past the record");
  ASSERT_EQ(Run({"/ODDS:0"}).exit_code, 0);
  const std::string after = File("TWCFIG.DAT");
  ASSERT_EQ(after.size(), 354u);
  before[148] = static_cast<char>(500 & 0xFF);
  before[149] = static_cast<char>(500 >> 8);
  EXPECT_EQ(after, before);

  // The next run finds a game day and leaves the file alone.
  struct stat first;
  ASSERT_EQ(stat((dir_ / "TWCFIG.DAT").c_str(), &first), 0);
  ASSERT_EQ(Run({"/ODDS:0"}).exit_code, 0);
  struct stat second;
  ASSERT_EQ(stat((dir_ / "TWCFIG.DAT").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(File("TWCFIG.DAT"), after);
}

// A failed write-back is reported and the night goes on with the day in
// memory; the file keeps its old day where the write itself failed.
TEST_F(StartupTest, AFailedWriteBackIsReportedAndTheNightGoesOn) {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 0;
  game.initial_game_day = 500;
  struct Case {
    const char* call;
    const char* when;
    const char* error;
    const char* message;
    bool written;
  };
  // The write-back goes on the descriptor the record was read by. The cut
  // is synced before the day is written: a day on the disk without its cut
  // would leave the file long for good.
  const Case cases[] = {
      {"ftruncate", "1", "EIO", "**ERROR** Device write fault - ", false},
      {"fsync", "1", "EIO", "**ERROR** Device write fault - ", false},
      {"pwrite64", "1", "ENOSPC", "**ERROR** Disk write error - ", false},
      {"fsync", "2", "EIO", "**ERROR** Device write fault - ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.when);
    MakeGame(game);
    // Longer than its record, so that the cut is one of the steps.
    const std::string before = File("TWCFIG.DAT");
    WriteFile(dir_ / "TWCFIG.DAT", before + "tail");
    const std::string when = c.when;
    // The opens name the file as the command line does, the rest by descriptor.
    std::vector<std::string> fault = InjectFault(dir_ / "TWCFIG.DAT", c.call, c.error, when);
    fault.insert(fault.begin() + 1, {"-P", "TWCFIG.DAT"});
    const RunResult result = Run({"/ODDS:0", "/LOG"}, fault);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out.rfind(std::string(c.message) + "\n  TWCFIG.DAT.\n" + kBanner, 0), 0u) << result.out;
    const std::string after = File("TWCFIG.DAT");
    EXPECT_EQ(after.substr(kGameDayOffset, 2), c.written ? std::string("\xF4\x01") : std::string(2, '\0'));
    // The night took the day it worked out: its log heading is dated by it.
    EXPECT_NE(File("VLTRAX.LOG").find(" - 05-15-01"), std::string::npos) << File("VLTRAX.LOG");
  }
}

TEST_F(StartupTest, ConfigurationReadFaultEndsWith99) {
  MakeGame();
  const RunResult result = Run({"/ODDS:0"}, InjectFault(dir_ / "TWCFIG.DAT", "pread64", "EIO", "1"));
  EXPECT_EQ(result.exit_code, 99);
  EXPECT_EQ(result.out, "**ERROR** Device read fault - \n  TWCFIG.DAT.\nUnable to open TWCFIG.DAT.\n");
}

TEST_F(StartupTest, BreakKeysDoNotCutARunShort) {
  for (const char* signal : {"INT", "QUIT"}) {
    MakeGame();
    // The signal arrives while the banner is being written.
    const RunResult result =
        Run({"/ODDS:0"}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("inject=write:signal=") + signal + ":when=2"});
    EXPECT_EQ(result.exit_code, 0) << signal;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(result.out.find("No Robberies will take place today"), std::string::npos);
  }
}

TEST_F(StartupTest, RecordFilesThatCannotBeOpenedEndTheRun) {
  struct Case {
    const char* file;
    bool as_directory;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"ALIENS.DAT", false, 1, "**ERROR** File not found - "},
      {"TWUSER.DAT", false, 9, "**ERROR** File not found - "},
      {"ALIENS.DAT", true, 1, "**ERROR** File access denied - "},
      {"TWUSER.DAT", true, 9, "**ERROR** File access denied - "},
      {"TWSMF.DAT", true, 4, "**ERROR** File access denied - "},
      {"TWOPENG.DAT", true, 11, "**ERROR** File access denied - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), tools::DemoGame(), error));
    std::filesystem::remove(dir / c.file);
    if (c.as_directory) std::filesystem::create_directory(dir / c.file);
    RunOptions options;
    options.cwd = dir.path();
    options.fake_time = kThursday;
    const RunResult result = RunVaultrax({"/DP:" + dir.path()}, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    std::string dp = dir.path();
    for (char& ch : dp) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(result.out, kBanner + c.message + "\n  OPENING " + dp + "\\" + c.file + ".\n");
  }
}

// Created files are readable to the game's other users under umask 022.
TEST_F(StartupTest, MissingMessageAndNewsFilesAreCreatedEmpty) {
  MakeGame();
  ASSERT_EQ(Run({"/ODDS:0", "/LOG"}).exit_code, 0);
  EXPECT_EQ(File("TWSMF.DAT"), "");
  EXPECT_EQ(File("TWOPENG.DAT"), "");
  for (const char* name : {"TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.LOG"}) {
    struct stat created;
    ASSERT_EQ(stat((dir_ / name).c_str(), &created), 0) << name;
    EXPECT_EQ(created.st_mode & 07777, 0644u) << name;
  }
}

// A close that fails: a record file's report and exit code, the
// configuration's notice and error number; the log's closing steps are not
// checked, so the night still ends normally.
TEST_F(StartupTest, FailedClosesEndTheRun) {
  struct Case {
    const char* file;
    int exit_code;
    std::string out_tail;
    std::string err;
  };
  const std::string device_fault = "**ERROR** Device write fault - \n  CLOSING ";
  const Case cases[] = {
      {"TWCFIG.DAT", 160, "", "vaultrax: Error closing TWCFIG.DAT (error 160).\n"},
      {"ALIENS.DAT", 1, device_fault + "ALIENS.DAT.\n", ""},
      {"TWUSER.DAT", 9, device_fault + "TWUSER.DAT.\n", ""},
      {"TWSMF.DAT", 4, device_fault + "TWSMF.DAT.\n", ""},
      {"TWOPENG.DAT", 11, device_fault + "TWOPENG.DAT.\n", ""},
      {"VLTRAX.LOG", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    tools::GameSpec game = tools::DemoGame();
    game.game_day = 900;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), game, error));
    RunOptions options;
    options.cwd = dir.path();
    options.fake_time = kThursday;
    options.wrapper = InjectFault(dir / c.file, "close", "EIO", "1");
    const RunResult result = RunVaultrax({"/ODDS:0", "/LOG"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    if (c.exit_code == 160) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_TRUE(result.out.ends_with("\u25a0 No Robberies will take place today...\n" + c.out_tail)) << result.out;
    }
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    if (c.exit_code == 0) {
      // The log lost no line, its closing empty one included.
      EXPECT_TRUE(ReadFile(dir / "VLTRAX.LOG").ends_with("\xFE No Robberies will take place today...\r\n\r\n"));
    }
  }
}

TEST_F(StartupTest, SmallLetterFilesAreFoundFromACapitalPath) {
  const std::string game_dir = dir_ / "games/tw";
  std::filesystem::create_directories(game_dir);
  std::string error;
  ASSERT_TRUE(tools::WriteGame(game_dir, tools::DemoGame(), error));
  for (const char* name : {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT"}) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::filesystem::rename(game_dir + "/" + name, game_dir + "/" + lower);
  }
  const std::string before = ReadFile(game_dir + "/twcfig.dat");
  // Values arrive in capitals: this names GAMES\TW\ relative to the current directory.
  const RunResult result = Run({"/dp:games/tw", "/ODDS:0"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(ReadFile(game_dir + "/twcfig.dat"), before) << "game day not written back";
  EXPECT_FALSE(FileExists(game_dir + "/TWCFIG.DAT"));
  // Created files take the program's spelling inside the found directory.
  EXPECT_TRUE(FileExists(game_dir + "/TWSMF.DAT"));
  EXPECT_TRUE(FileExists(game_dir + "/TWOPENG.DAT"));
}

// A night with nothing to do, on a game named in small letters: its
// directory listed once, each game file opened once (TWUSER.DAT twice: the
// lock's and the record file's) and never looked up by a stat of its own
// but the owner's look of a root run; nothing removed that is not there.
TEST_F(StartupTest, AQuietNightLooksOnlyWhereItMust) {
  const std::string game_dir = dir_ / "games/tw";
  std::filesystem::create_directories(game_dir);
  std::string error;
  ASSERT_TRUE(tools::WriteGame(game_dir, tools::DemoGame(), error));
  for (const char* run : {"first, creating the files", "second"}) {
    SCOPED_TRACE(run);
    const std::string trace = dir_ / "calls.txt";
    const RunResult result = Run({"/dp:games/tw", "/DAY:0", "/LOG"},
                                 {"strace", "-f", "-qq", "-o", trace, "-e",
                                  "trace=openat,getdents64,unlink,newfstatat,statx,lstat,stat"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    std::map<std::string, int> opens;
    int listings = 0;
    int looks = 0;
    std::istringstream calls(ReadFile(trace));
    for (std::string call; std::getline(calls, call);) {
      if (call.find("games/tw") == std::string::npos) continue;
      call.erase(0, call.find_first_not_of("0123456789 "));
      EXPECT_FALSE(call.starts_with("unlink(")) << call;
      if (call.find("O_DIRECTORY") != std::string::npos) {
        ++listings;
      } else if (call.starts_with("openat(")) {
        EXPECT_EQ(call.find("ENOENT"), std::string::npos) << call;
        const std::size_t name = call.find("games/tw/") + 9;
        ++opens[call.substr(name, call.find('"', name) - name)];
      } else if (call.find(".DAT\"") != std::string::npos || call.find(".DAT\",") != std::string::npos) {
        ++looks;
      }
    }
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(opens, (std::map<std::string, int>{{"ALIENS.DAT", 1},
                                                  {"TWCFIG.DAT", 1},
                                                  {"TWOPENG.DAT", 1},
                                                  {"TWSMF.DAT", 1},
                                                  {"TWUSER.DAT", 2},
                                                  {"VLTRAX.HST", 1}}));
    EXPECT_LE(looks, ::geteuid() == 0 ? 1 : 0);
  }
}

TEST_F(StartupTest, ParameterFile) {
  MakeGame();
  WriteFile(dir_ / "parms.txt", "/ODDS:0\r\nLOG\r\n");
  RunResult result = Run({"/LOG:ignored", "@PARMS.TXT"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(FileExists(dir_ / "VLTRAX.LOG"));

  result = Run({"@MISSING.TXT"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "Error opening parameter file: MISSING.TXT.\n");
}

}  // namespace
}  // namespace vaultrax::testing
