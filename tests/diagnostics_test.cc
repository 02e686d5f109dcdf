// The lines on standard error beside a file's report on the console: the
// host file as the run resolved it and the system's reason, the user a root
// run became, and the journal's priorities. The console's report stays as
// it was, byte for byte. All on the real binary.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr uid_t kNobody = 65534;
const std::vector<std::string> kNight = {"/DAY:1234567", "/ODDS:100", "/LOG"};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A child that finds no service manager, whatever runs the tests.
RunOptions Outside(const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.environment = {{"JOURNAL_STREAM", ""}, {"INVOCATION_ID", ""}};
  return options;
}

// Standard error handed to the run as systemd hands the journal's stream:
// JOURNAL_STREAM names its device and inode.
const std::vector<std::string> kAsTheJournal = {
    "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh"};

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeGame(); }
  // A fresh game, whatever an earlier case left in its place.
  void MakeGame() {
    std::filesystem::remove_all(game_);
    std::filesystem::create_directories(game_);
    std::string error;
    ASSERT_TRUE(tools::WriteGame(game_, tools::DemoGame(), error)) << error;
  }

  ScratchDir dir_;
  std::string game_ = dir_ / "game";
};

TEST_F(DiagnosticsTest, AFailedFileStepNamesTheHostFileAndTheReason) {
  const std::string dos_game = Upper(game_) + "\\";
  const struct {
    const char* title;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::vector<std::string> wrapper;
    std::vector<std::pair<std::string, std::string>> environment;
    int exit_code;
    std::string report;  // on the console
    std::string err;
  } cases[] = {
      // The directory that is not there keeps the spelling the option
      // gave it; every component found takes its own.
      {"a missing directory",
       nullptr,
       {"/DP:" + dir_.path() + "/nope"},
       {},
       {},
       99,
       "**ERROR** Path not found - \n  " + Upper(dir_.path()) + "/NOPE\\TWCFIG.DAT.\nUnable to open " +
           Upper(dir_.path()) + "/NOPE\\TWCFIG.DAT.\n",
       "vaultrax: " + dir_.path() + "/nope/TWCFIG.DAT: No such file or directory\n"},
      {"a missing file",
       [&] { std::filesystem::remove(game_ + "/ALIENS.DAT"); },
       {"/DP:" + game_, "/DAY:1234567"},
       {},
       {},
       1,
       "**ERROR** File not found - \n  OPENING " + dos_game + "ALIENS.DAT.\n",
       "vaultrax: " + game_ + "/ALIENS.DAT: No such file or directory\n"},
      // A name in the working directory is told from the root.
      {"a directory in place of a file, no game directory given",
       [&] {
         std::filesystem::remove(game_ + "/ALIENS.DAT");
         std::filesystem::create_directory(game_ + "/ALIENS.DAT");
       },
       {"/DAY:1234567"},
       {},
       {},
       1,
       "**ERROR** File access denied - \n  OPENING ALIENS.DAT.\n",
       "vaultrax: " + game_ + "/ALIENS.DAT: Is a directory\n"},
      {"a FIFO in place of a file",
       [&] {
         std::filesystem::remove(game_ + "/ALIENS.DAT");
         ASSERT_EQ(::mkfifo((game_ + "/ALIENS.DAT").c_str(), 0644), 0);
       },
       {"/DP:" + game_, "/DAY:1234567"},
       {},
       {},
       1,
       "**ERROR** File access denied - \n  OPENING " + dos_game + "ALIENS.DAT.\n",
       "vaultrax: " + game_ + "/ALIENS.DAT: Not a regular file\n"},
      // Known to the step by its descriptor alone.
      {"a read of an open file",
       nullptr,
       {"/DP:" + game_, "/DAY:1234567"},
       InjectFault(game_ + "/TWUSER.DAT", "pread64", "EIO", "1"),
       {},
       9,
       "**ERROR** Device read fault - \n  READING Record #1, " + dos_game + "TWUSER.DAT.\n",
       "vaultrax: " + game_ + "/TWUSER.DAT: Input/output error\n"},
      {"a record past the end of its file",
       [&] { std::filesystem::resize_file(game_ + "/TWUSER.DAT", 1426 + 100); },
       {"/DP:" + game_, "/DAY:1234567"},
       {},
       {},
       9,
       "**ERROR** Disk read error - \n  READING Record #1, " + dos_game + "TWUSER.DAT.\n",
       "vaultrax: " + game_ + "/TWUSER.DAT: Unexpected end of file\n"},
      // The log's own notice ends the run; the line before it says why.
      {"a log line on a full disk",
       nullptr,
       {"/DP:" + game_, "/DAY:1234567", "/LOG"},
       InjectFault(game_ + "/VLTRAX.LOG", "write", "ENOSPC", "1"),
       {},
       101,
       "",
       "vaultrax: " + game_ + "/VLTRAX.LOG: No space left on device\nvaultrax: Error writing VLTRAX.LOG (error 101).\n"},
      // A unit's ProtectSystem=strict makes every path outside its
      // ReadWritePaths= a read-only file system.
      {"a read-only file system, run by hand",
       nullptr,
       {"/DP:" + game_},
       InjectFault(game_ + "/TWCFIG.DAT", "openat", "EROFS", "1"),
       {},
       99,
       "**ERROR** Disk is write-protected - \n  " + dos_game + "TWCFIG.DAT.\nUnable to open " + dos_game +
           "TWCFIG.DAT.\n",
       "vaultrax: " + game_ + "/TWCFIG.DAT: Read-only file system\n"},
      {"a read-only file system, run as a service",
       nullptr,
       {"/DP:" + game_},
       InjectFault(game_ + "/TWCFIG.DAT", "openat", "EROFS", "1"),
       {{"INVOCATION_ID", "0123456789abcdef0123456789abcdef"}},
       99,
       "**ERROR** Disk is write-protected - \n  " + dos_game + "TWCFIG.DAT.\nUnable to open " + dos_game +
           "TWCFIG.DAT.\n",
       "vaultrax: " + game_ +
           "/TWCFIG.DAT: Read-only file system (the path may lie outside the unit's ReadWritePaths=)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    MakeGame();
    if (c.prepare) c.prepare();
    RunOptions options = Outside(game_);
    options.wrapper = c.wrapper;
    options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
    const RunResult result = RunVaultrax(c.arguments, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("vaultrax:"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
}

// The console's report of a missing TWCFIG.DAT is the whole of standard
// output, with or without the journal: only standard error changes.
TEST_F(DiagnosticsTest, ToTheJournalAnErrorLineCarriesPriorityThree) {
  const std::string dos_name = Upper(dir_.path()) + "/NOPE\\TWCFIG.DAT";
  const std::string report =
      "**ERROR** Path not found - \n  " + dos_name + ".\nUnable to open " + dos_name + ".\n";
  const std::string line = "vaultrax: " + dir_.path() + "/nope/TWCFIG.DAT: No such file or directory\n";
  const struct {
    const char* title;
    std::vector<std::string> wrapper;
    std::string journal_stream;
    std::string err;
  } cases[] = {
      {"standard error the journal", kAsTheJournal, "", "<3>" + line},
      {"JOURNAL_STREAM naming another stream", {}, "1:1", line},
      {"JOURNAL_STREAM not a device and an inode", {}, "journal", line},
      {"no JOURNAL_STREAM", {}, "", line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunOptions options = Outside(dir_.path());
    options.wrapper = c.wrapper;
    options.environment[0].second = c.journal_stream;
    const RunResult result = RunVaultrax({"/DP:" + dir_.path() + "/nope"}, options);
    EXPECT_EQ(result.exit_code, 99);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, c.err);
  }
  // A notice that ends the run is an error too.
  RunOptions options = Outside(dir_.path());
  options.wrapper = kAsTheJournal;
  const RunResult usage = RunVaultrax({"--bogus"}, options);
  EXPECT_EQ(usage.exit_code, 64);
  EXPECT_EQ(usage.err, "<3>vaultrax: unrecognized option '--bogus'; try 'vaultrax --help'.\n");
}

// A parameter file that cannot be opened: the console's DOS line, and on
// standard error, as an error, why and what to do; nothing of the game is
// touched.
TEST_F(DiagnosticsTest, AParameterFileThatCannotBeOpenedSaysWhatToDo) {
  const std::string absent_etc = "/etc/vaultrax/vaultrax-test-absent.opt";
  ASSERT_FALSE(FileExists(absent_etc));
  const struct {
    const char* title;
    std::function<void()> prepare;
    std::string name;
    int exit_code;
    std::string err;
  } cases[] = {
      {"missing beside the installed example", nullptr, absent_etc, FileExists("/etc/vaultrax") ? 2 : 3,
       "<3>vaultrax: " + absent_etc + ": No such file or directory; copy /etc/vaultrax/example.opt to " +
           absent_etc + "\n"},
      {"missing elsewhere", nullptr, "tw.opt", 2,
       "<3>vaultrax: " + game_ +
           "/tw.opt: No such file or directory; write the options there, one a line, or name another file "
           "after @\n"},
      {"a directory", [&] { std::filesystem::create_directory(game_ + "/tw.opt"); }, "tw.opt", 5,
       "<3>vaultrax: " + game_ + "/tw.opt: Is a directory; name a regular file after @\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    MakeGame();
    if (c.prepare) c.prepare();
    const Snapshot before = TakeSnapshot(game_);
    RunOptions options = Outside(game_);
    options.wrapper = kAsTheJournal;
    const RunResult result = RunVaultrax({"@" + c.name, "/LOG"}, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_EQ(result.out, "Error opening parameter file: " + c.name + ".\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(TakeSnapshot(game_), before);
  }
}

// An unreadable one names the user who must read it. Root reads any file,
// so a root test runs the program as another user.
TEST_F(DiagnosticsTest, AnUnreadableParameterFileNamesTheUserWhoMustReadIt) {
  std::vector<std::string> wrapper = kAsTheJournal;
  if (::geteuid() == 0) {
    if (const std::string why = WhyOthersCannotRunIt(); !why.empty()) GTEST_SKIP() << why;
    wrapper.insert(wrapper.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  MakeGame();
  WriteFile(game_ + "/tw.opt", "/LOG\r\n");
  ASSERT_EQ(::chmod((game_ + "/tw.opt").c_str(), 0), 0);
  const Snapshot before = TakeSnapshot(game_);
  RunOptions options = Outside(game_);
  options.wrapper = wrapper;
  const RunResult result = RunVaultrax({"@tw.opt", "/LOG"}, options);
  EXPECT_EQ(result.exit_code, 5) << result.out << result.err;
  EXPECT_EQ(result.out, "Error opening parameter file: tw.opt.\n");
  EXPECT_TRUE(result.err.starts_with("<3>vaultrax: " + game_ + "/tw.opt: Permission denied; make it readable by "))
      << result.err;
  EXPECT_TRUE(result.err.ends_with(", the user the run reads it as\n")) << result.err;
  EXPECT_EQ(TakeSnapshot(game_), before);
}

// A root run works as the game's owner: a log in a directory only root may
// write cannot be made, and the line says whom the run ran as.
TEST_F(DiagnosticsTest, ARootRunThatCannotCreateTheLogNamesTheUserItBecame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run must start as root to give it up";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(game_.c_str(), kNobody, kNobody), 0);
  for (const auto& item : std::filesystem::directory_iterator(game_)) {
    ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0);
  }
  const std::string roots = dir_ / "root";
  std::filesystem::create_directory(roots);
  ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
  const passwd* nobody = ::getpwuid(kNobody);
  const std::string user = nobody != nullptr ? nobody->pw_name : "user 65534";

  std::vector<std::string> arguments = kNight;
  arguments.insert(arguments.begin(), "/DP:" + game_);
  const RunResult result = RunVaultrax(arguments, Outside(roots));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Unable to create VLTRAX.LOG.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err,
            "vaultrax: " + roots + ": Permission denied: the night runs as " + user + " and must create VLTRAX.LOG there\n");
  EXPECT_FALSE(FileExists(roots + "/VLTRAX.LOG"));

  // Where root may write, the same night logs and says nothing on standard error.
  ASSERT_EQ(::chown(roots.c_str(), kNobody, kNobody), 0);
  // Not the second robbery of the day, which would be said.
  std::filesystem::remove(game_ + "/VLTRAX.HST");
  const RunResult logged = RunVaultrax(arguments, Outside(roots));
  EXPECT_EQ(logged.exit_code, 0);
  EXPECT_EQ(logged.err, "");
  EXPECT_EQ(logged.out.find("Unable to create"), std::string::npos);
}

// A game directory its owner may not write: the line names the directory,
// the user and the file the night must make there, not a file that is not
// there yet; the file's own permissions are named as before.
TEST_F(DiagnosticsTest, AGameDirectoryTheNightCannotCreateInIsNamedWithTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run must start as root to give it up";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const passwd* nobody = ::getpwuid(kNobody);
  const std::string user = nobody != nullptr ? nobody->pw_name : "user 65534";
  const std::string refused = "vaultrax: " + game_ + ": Permission denied: the night runs as " + user + " and must create ";
  const struct {
    const char* title;
    std::function<void()> prepare;
    int exit_code;
    std::string err;
  } cases[] = {
      {"no TWSMF.DAT yet", nullptr, 4, refused + "TWSMF.DAT there\n"},
      {"every file there: the journal", [&] {
         WriteFile(game_ + "/TWSMF.DAT", "");
         WriteFile(game_ + "/TWOPENG.DAT", "");
       }, 12, refused + "VLTRAX.JN_ there\n" + "vaultrax: " + game_ + "/VLTRAX.HST could not be written (" +
                  refused.substr(std::string("vaultrax: ").size()) + "VLTRAX.HS_ there): this night is not in the history.\n"},
      {"a message file the night may not write", [&] {
         WriteFile(game_ + "/TWSMF.DAT", "");
         ASSERT_EQ(::chmod((game_ + "/TWSMF.DAT").c_str(), 0444), 0);
       }, 4, "vaultrax: " + game_ + "/TWSMF.DAT: Permission denied (running as " + user + ")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    MakeGame();
    if (c.prepare) c.prepare();
    for (const auto& item : std::filesystem::directory_iterator(game_)) {
      ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(game_.c_str(), 0755), 0);  // root's, as it was made
    for (const bool dry : {true, false}) {
      std::vector<std::string> arguments = {"/DP:" + game_, "/DAY:1234567", "/ODDS:100"};
      if (dry) arguments.push_back("--dry-run");
      const RunResult result = RunVaultrax(arguments, Outside(game_));
      EXPECT_EQ(result.exit_code, c.exit_code) << dry << result.out << result.err;
      EXPECT_EQ(result.err, c.err) << dry;
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
