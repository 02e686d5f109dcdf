// The options of two dashes, the dry run, long game paths and the game-day
// write-back through links, on the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

// A Friday, day 6 in the /DAY numbering of the help screen. RunIn uses it unless given another
// time, so a result does not hang on the date the tests are run.
constexpr const char* kFriday = "2026-12-25 14:05:09";
constexpr const char* kDryStart = "\u25a0 DRY RUN: nothing will be written to any game file or the log...\n";
constexpr const char* kDryEnd = "\u25a0 DRY RUN: no file was changed...\n";
// Where the two bytes of the game day lie in TWCFIG.DAT, low byte first: day 500 (0x01F4) is F4 at
// 148 and 01 at 149.
constexpr std::size_t kGameDayOffset = 148;

// Refers to a static local in the harness that is built on the first call, so it is valid here
// whichever of the two files initialises its globals first.
const std::string& kBanner = BannerText();

const std::string& kHelp = HelpText();

// What --help shows before the game's own screen.
const std::string kUsage =
    "Usage: vaultrax [/DP:PATH] [/DAY:D] [/ODDS:N] [/TAKE:N] [/LOG] [OPTION]...\n"
    "  or:  vaultrax @FILE [OPTION]...\n"
    "  or:  vaultrax /? | --help | --version\n"
    "Runs one night of a BBS door game: on a robbery day the bank may be robbed.\n"
    "\n";

// What --help adds after the game's own screen.
const std::string kTwoDashHelp =
    "\n"
    "  --help         Shows this screen.\n"
    "  --version      Shows the program's name and version.\n"
    "  --dry-run      Reports the whole night but writes no file; -n, /DRY-RUN,\n"
    "                 /DRYRUN, /DRY_RUN, /DRY RUN and every such spelling too.\n"
    "  --quiet        Prints no banner and no progress lines; errors still show.\n"
    "  --recover      Puts right a night that was stopped, and does nothing else.\n"
    "  --apply-named  Sets the figures an undo named, and does nothing else.\n"
    "  --once-a-day   Refuses a second robbery of the game on one day (exit 75).\n"
    "  --nights[=N]   Shows the last N nights (10) instead of a night; with\n"
    "                 --json as one JSON document.\n"
    "  --country=CODE[,date-order=N][,date-separator=X][,time-separator=X]\n"
    "                 Dates and times as DOS set to COUNTRY=CODE wrote them:\n"
    "                 1 (the default), 44, 49, 46, 81, 972 and the rest of\n"
    "                 vaultrax(6); X is one character or the word blank.\n"
    "                 /COUNTRY:CODE is the same, in a parameter file too; the\n"
    "                 command line's wins.\n"
    "\n"
    "See vaultrax(6) for everything else.\n"
    "Report bugs to: devel@vaultrax.org\n"
    "vaultrax home page: <https://vaultrax.org/>\n";

Snapshot Take(const std::string& directory) { return TakeSnapshot(directory); }

// The cast matters: toupper is defined for unsigned char values and EOF, so a byte above 0x7F in a
// signed char must not reach it as a negative number.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A failed ASSERT_TRUE leaves this helper but not the test that called it, which is marked as
// failed and runs on. The macro also needs the function to return void.
void MakeGame(const std::string& directory, const tools::GameSpec& game = tools::DemoGame()) {
  std::filesystem::create_directories(directory);
  std::string error;
  ASSERT_TRUE(tools::WriteGame(directory, game, error)) << error;
}

// Runs with the game as the current directory, so the arguments need no /DP. A null time becomes
// an empty fake_time, which means the real clock; the wrapper ends up between faketime and the
// program.
RunResult RunIn(const std::string& directory, const std::vector<std::string>& arguments,
                std::vector<std::string> wrapper = {}, const char* time = kFriday) {
  RunOptions options;
  options.cwd = directory;
  options.fake_time = time == nullptr ? "" : time;
  options.wrapper = std::move(wrapper);
  return RunVaultrax(arguments, options);
}

// Looks at names that begin with a dot, in this directory but not below it. The iterator leaves
// out "." and "..", so an empty result means no such file was left behind.
std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with(".")) found.push_back(name);
  }
  return found;
}

// Tries the options before, after and inside other arguments and parameter files. With /LOG and
// /ODDS:100 beside them, an option that was overlooked would let a real night write to the game,
// which the snapshots would show.
TEST(TwoDashOptionTest, NeverChangeAByteInAnyPosition) {
  // The three version numbers are left open so that a release does not break the test; the other
  // lines are fixed text.
  const std::string version =
      "^vaultrax [0-9]+\\.[0-9]+\\.[0-9]+\nfollows THE VAULTRAX  v1\\.7\\. \\(Wide Beta 6 Compatible\\)\n"
      "Copyright \\(c\\) 2026 The VAULTRAX authors\n"
      "License MIT: <https://opensource.org/licenses/MIT>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n$";
  // The expected out also selects the check below: version is searched for as a pattern,
  // dry_prefix is compared with the start of the output, and other text must match exactly.
  struct Case {
    std::vector<std::string> arguments;
    std::string parameter_file;  // PARMS.TXT when not empty
    int exit_code;
    std::string out;  // a regular expression for --version, else exact
  };
  const std::string help = kUsage + kBanner + kHelp + kTwoDashHelp;
  // Only the start of a dry run's output is fixed here; the report of the night follows it, and
  // kDryEnd must close it.
  const std::string dry_prefix = kBanner + kDryStart;
  const Case cases[] = {
      {{"--help", "/LOG", "/ODDS:100"}, "", 0, help},
      {{"/LOG", "/ODDS:100", "--HELP"}, "", 0, help},
      {{"--help", "@PARMS.TXT"}, "/LOG\r\n", 0, help},
      {{"@PARMS.TXT"}, "/LOG\r\n--help\r\n", 0, help},
      {{"--quiet", "--help"}, "", 0, help},
      {{"--version", "/LOG", "/ODDS:100"}, "", 0, version},
      {{"/LOG", "/ODDS:100", "--Version"}, "", 0, version},
      {{"@PARMS.TXT", "--version"}, "/LOG\r\n", 0, version},
      {{"@PARMS.TXT"}, "--version\r\n/LOG\r\n", 0, version},
      {{"--version", "--quiet"}, "", 0, version},
      {{"--dry-run", "/LOG", "/ODDS:100"}, "", 0, dry_prefix},
      {{"/LOG", "/ODDS:100", "--dry-run"}, "", 0, dry_prefix},
      {{"@PARMS.TXT", "--DRY-RUN"}, "/LOG\r\n/ODDS:100\r\n", 0, dry_prefix},
      {{"@PARMS.TXT"}, "/LOG\r\n/ODDS:100\r\n--dry-run\r\n", 0, dry_prefix},
      // The DOS forms of the key: a dry run too, never a real night.
      {{"-dry-run", "/LOG", "/ODDS:100"}, "", 0, dry_prefix},
      {{"/LOG", "/DRY-RUN", "/ODDS:100"}, "", 0, dry_prefix},
      {{"/LOG", "/ODDS:100", "/dryrun"}, "", 0, dry_prefix},
      {{"DRYRUN", "/LOG", "/ODDS:100"}, "", 0, dry_prefix},
      {{"@PARMS.TXT", "-DryRun"}, "/LOG\r\n/ODDS:100\r\n", 0, dry_prefix},
      {{"@PARMS.TXT"}, "/LOG\r\n-dry-run\r\n/ODDS:100\r\n", 0, dry_prefix},
      {{"@PARMS.TXT"}, "/DRYRUN\r\n/LOG\r\n/ODDS:100\r\n", 0, dry_prefix},
      {{"@PARMS.TXT"}, "/LOG\r\n/ODDS:100\r\ndry-run:yes\r\n", 0, dry_prefix},
      {{"--dry-rn", "/LOG", "/ODDS:100"}, "", 64, ""},
      {{"/LOG", "/ODDS:100", "--dryrun"}, "", 0, dry_prefix},
      {{"@PARMS.TXT"}, "/LOG\r\n/ODDS:100\r\n--dry-rn\r\n", 64, ""},
  };
  for (const Case& c : cases) {
    std::string trace = "";
    for (const auto& word : c.arguments) trace += word + " ";
    SCOPED_TRACE(trace + c.parameter_file);
    // A new directory for each case, so nothing one run leaves behind can hide or cause a change
    // in the next.
    ScratchDir dir;
    MakeGame(dir.path());
    // Written before the first snapshot, so the parameter file counts among the files that must
    // stay as they are.
    if (!c.parameter_file.empty()) WriteFile(dir / "PARMS.TXT", c.parameter_file);
    const Snapshot before = Take(dir.path());
    const RunResult result = RunIn(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    if (c.out == version) {
      EXPECT_TRUE(std::regex_search(result.out, std::regex(version))) << result.out;
    } else if (c.out == dry_prefix) {
      EXPECT_TRUE(result.out.starts_with(dry_prefix)) << result.out;
      EXPECT_TRUE(result.out.ends_with(kDryEnd)) << result.out;
    } else {
      // The misspelt options land here with an empty out: standard output must hold nothing, not
      // even the banner.
      EXPECT_EQ(result.out, c.out);
    }
    if (c.exit_code == 64) {
      // regex_match has to cover the whole of standard error, so a second line of complaint would
      // fail too. The character class lets one pattern quote the misspelt option in lower case.
      EXPECT_TRUE(std::regex_match(result.err, std::regex("vaultrax: unrecognized option '--dry[-a-z]*'; try "
                                                          "'vaultrax --help'.\n")))
          << result.err;
    }
    // Snapshots hold times, modes and inode numbers as well as bytes, so a file rewritten with the
    // same content still differs.
    EXPECT_EQ(Take(dir.path()), before);
  }
}

// Uses strace to see which files the program names to the system, since a file that is opened and
// merely read would leave no mark in a snapshot.
TEST(TwoDashOptionTest, HelpAndVersionOpenNoGameFile) {
  ScratchDir dir;
  const std::string trace = dir / "trace";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // No game at all: "?" would stop at the missing ALIENS.DAT.
    const RunResult result =
        RunIn(dir.path(), {"/DP:C:\\NOWHERE", option}, {"strace", "-f", "-qq", "-e", "trace=%file", "-o", trace});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::string calls = ReadFile(trace);
    // Without this check an empty trace would pass the searches below, as no name can be found in
    // it.
    ASSERT_FALSE(calls.empty()) << "strace wrote no trace";
    // The trace also shows execve with its arguments, so the arguments above must not contain one
    // of these names themselves.
    for (const char* name : {"TWCFIG", "ALIENS", "TWUSER", "TWSMF", "TWOPENG", "VLTRAX"}) {
      EXPECT_EQ(calls.find(name), std::string::npos) << name;
    }
  }
}

// Takes the screen of "/?" on a terminal as the model, changes it by the differences allowed, and
// compares the result with "--help". Standard output has to be a terminal in both runs, hence the
// options built here instead of a call to RunIn.
TEST(TwoDashOptionTest, HelpScreenOnATerminalKeepsItsColours) {
  ScratchDir dir;
  MakeGame(dir.path());
  RunOptions options;
  options.cwd = dir.path();
  options.terminal = true;
  const RunResult dos = RunVaultrax({"/?"}, options);
  const RunResult gnu = RunVaultrax({"--help"}, options);
  ASSERT_EQ(dos.exit_code, 0);
  ASSERT_EQ(gnu.exit_code, 0);
  // The usage lines in light grey, then the same bytes, less the clearing of
  // the screen, then the options of two dashes in the help screen's light grey.
  std::string cleared = dos.out;
  const std::size_t clear = cleared.find("\x1b[2J\x1b[H");
  ASSERT_NE(clear, std::string::npos);
  // The two sequences take 7 bytes: four for ESC [ 2 J and three for ESC [ H.
  cleared.erase(clear, 7);
  // The terminal turns each newline into a carriage return and a newline on output, so expected
  // text needs the same before it is compared.
  const auto crlf = [](const std::string& lines) { return std::regex_replace(lines, std::regex("\n"), "\r\n"); };
  // Holds the offset at which the usage lines begin. What stands before it must include the light
  // grey, and the lines themselves are cut out from this offset on.
  const std::size_t usage_end = gnu.out.find(crlf(kUsage));
  ASSERT_NE(usage_end, std::string::npos) << gnu.out;
  EXPECT_NE(gnu.out.substr(0, usage_end).find("\x1b[37m"), std::string::npos);
  std::string after_usage = gnu.out;
  after_usage.erase(usage_end, crlf(kUsage).size());
  // The banner's cyan follows at once: the light grey set before the usage
  // lines is the only byte the game's screen gains.
  EXPECT_EQ(std::regex_replace(after_usage, std::regex("\x1b\\[37m"), ""),
            std::regex_replace(cleared + crlf(kTwoDashHelp), std::regex("\x1b\\[37m"), ""));
  // The comparison above drops every light grey sequence from both sides, so it could not notice a
  // missing one; this line checks the help screen's own colour.
  EXPECT_NE(dos.out.find("\x1b[37mOptional command line parameters:"), std::string::npos);
  // Each line fits an 80-column screen as the game's own lines do.
  std::istringstream lines(kUsage + kTwoDashHelp);
  // getline takes off the newline, so the limit is 76 bytes of text in a line.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 76u) << line;
}

// Where faults go and whose program it is, as the package and LICENSE say.
TEST(TwoDashOptionTest, HelpAndVersionNameTheProjectAsItsFilesDo) {
  ScratchDir dir;
  const RunResult help = RunIn(dir.path(), {"--help"});
  const RunResult version = RunIn(dir.path(), {"--version"});
  const std::string control = ReadFile(std::string(VAULTRAX_SOURCE_DIR) + "/debian/control");
  const std::string license = ReadFile(std::string(VAULTRAX_SOURCE_DIR) + "/LICENSE");
  // The matches hold iterators into control and license, so both strings must live, unchanged, as
  // long as the matches are read.
  std::smatch maintainer;
  std::smatch homepage;
  std::smatch copyright;
  // The leading newline ties the field to the start of a line, and the classes without a newline
  // keep the match from running on into the next field.
  ASSERT_TRUE(std::regex_search(control, maintainer, std::regex("\nMaintainer: [^<\n]*<([^>\n]+)>")));
  ASSERT_TRUE(std::regex_search(control, homepage, std::regex("\nHomepage: (\\S+)")));
  ASSERT_TRUE(std::regex_search(license, copyright, std::regex("Copyright [^\n]+")));
  EXPECT_TRUE(help.out.starts_with("Usage: vaultrax ")) << help.out;
  EXPECT_TRUE(help.out.ends_with("Report bugs to: " + maintainer[1].str() + "\nvaultrax home page: <" +
                                 homepage[1].str() + ">\n"))
      << help.out;
  EXPECT_NE(version.out.find("\n" + copyright[0].str() + "\nLicense MIT: "), std::string::npos) << version.out;
  EXPECT_TRUE(license.starts_with("MIT License\n"));
}

// A path of long_length characters whose first 40 name another game, given
// on the command line or as a parameter-file line longer than 255.
TEST(LongGamePathTest, WholePathRobsTheRightGame) {
  // 200 goes on the command line and 300 through the parameter file; the test at 255 below decides
  // which.
  for (const std::size_t long_length : {200u, 300u}) {
    SCOPED_TRACE(long_length);
    ScratchDir dir;
    std::string other = dir.path() + "/tradewars-node-0";
    ASSERT_LT(other.size(), 40u);
    // Fills the directory name with x up to 40 characters in all. With a scratch path of 20, other
    // starts at 37 and gets three; the assertion above keeps 40 - other.size() from wrapping
    // round.
    other.insert(dir.path().size() + 1, 40 - other.size(), 'x');
    std::string right = other + "2/data";
    // With right at 46 characters, 153 letters and the slash make 200, and 253 make 300. A single
    // name stays within the 255 bytes Linux allows, so the length of the whole path is what is
    // tried.
    right += "/" + std::string(long_length - right.size() - 1, 'd');
    ASSERT_EQ(right.size(), long_length);
    ASSERT_EQ(right.substr(0, 40), other);
    tools::GameSpec game = tools::DemoGame();
    game.game_day = 900;
    MakeGame(other, game);
    MakeGame(right, game);
    // The right game lies beside this directory and not in it, as its name goes on with "2/data",
    // so robbing it must leave this snapshot equal.
    const Snapshot other_before = Take(other);
    const std::string players = ReadFile(right + "/TWUSER.DAT");

    // The digits 1 to 7 name each weekday as a robbery day and the odds are 100, so the robbery
    // does not depend on the date or on luck.
    std::vector<std::string> arguments = {"/DP:" + right, "/ODDS:100", "/DAY:1234567"};
    if (long_length > 255) {
      // The /DP line is 304 characters here. The three options move into the file, and the command
      // line keeps nothing but its name.
      WriteFile(dir / "PARMS.TXT", arguments[0] + "\r\n" + arguments[1] + "\r\n" + arguments[2] + "\r\n");
      arguments = {"@PARMS.TXT"};
    }
    const RunResult result = RunIn(dir.path(), arguments);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("A total of 668,563 credits were stolen"), std::string::npos) << result.out;
    EXPECT_EQ(Take(other), other_before);
    EXPECT_NE(ReadFile(right + "/TWUSER.DAT"), players);
    EXPECT_TRUE(FileExists(right + "/TWSMF.DAT"));
  }
}

// The game path is too long for any open to succeed, and the message must still show it uncut.
TEST(LongGamePathTest, PathLongerThanTheSystemAllowsIsNamedWhole) {
  ScratchDir dir;
  // Grows by 201 at a time: from 20 characters, 21 steps give 4241, beyond the 4096 of PATH_MAX on
  // Linux. Names of 200 keep each part valid, so the total length is the cause of the failure.
  std::string path = dir.path();
  while (path.size() <= 4200) path += "/" + std::string(200, 'p');
  const RunResult result = RunIn(dir.path(), {"/DP:" + path, "/LOG"});
  EXPECT_EQ(result.exit_code, 99);
  // The program reports the path in capitals and joins the file name with a backslash; the slashes
  // inside the path stay as they were given.
  const std::string name = Upper(path) + "\\TWCFIG.DAT";
  EXPECT_EQ(result.out, "**ERROR** Path not found - \n  " + name + ".\nUnable to open " + name + ".\n");
  // /LOG was asked for, yet a run that stops at the missing game must not start a log.
  EXPECT_FALSE(FileExists(dir / "VLTRAX.LOG"));
}

// TWCFIG.DAT with its game day still 0: the run writes it back.
class WriteBackTest : public ::testing::Test {
 public:
  // Public, like the members below, because the cases call it again for each round and their
  // lambdas reach the fixture through a WriteBackTest reference, which protected access would
  // forbid.
  void SetUp() override {
    game_.game_day = 0;
    game_.initial_game_day = 500;
    MakeGame(game_dir_, game_);
    old_config_ = ReadFile(game_dir_ + "/TWCFIG.DAT");
    new_config_ = old_config_;
    // The expected record is the old one with two bytes changed: 500 & 0xFF is 0xF4 and 500 >> 8
    // is 1. A change to another byte by the run therefore fails the comparison.
    new_config_[kGameDayOffset] = static_cast<char>(500 & 0xFF);
    new_config_[kGameDayOffset + 1] = static_cast<char>(500 >> 8);
    std::filesystem::create_directories(shared_dir_);
  }
  // The configuration moved to the shared directory under name, mode 0640.
  std::string Share(const std::string& name) {
    const std::string shared = shared_dir_ + "/" + name;
    // A rename keeps the inode, and both directories lie in one scratch directory. Afterwards the
    // game has no TWCFIG.DAT until the test puts a link in its place.
    std::filesystem::rename(game_dir_ + "/TWCFIG.DAT", shared);
    // A mode that a file newly made under the harness's umask of 022 would not get by chance, so a
    // replaced file shows.
    EXPECT_EQ(::chmod(shared.c_str(), 0640), 0);
    return shared;
  }

  // Declared first, because the two paths below are built from it; it is also destroyed after
  // them.
  ScratchDir dir_;
  std::string game_dir_ = dir_ / "game";
  std::string shared_dir_ = dir_ / "shared";
  tools::GameSpec game_ = tools::DemoGame();
  std::string old_config_, new_config_;
};

TEST_F(WriteBackTest, EveryLinkSeesTheNewGameDay) {
  struct Case {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to; they get the fixture as
    // a parameter instead.
    void (*link)(WriteBackTest& test, const std::string& config);
    bool hard;
  };
  const Case cases[] = {
      {"symbolic link in the same directory",
       [](WriteBackTest& t, const std::string& config) {
         std::filesystem::rename(t.Share("x"), t.game_dir_ + "/shared.cfg");
         // A relative target is looked up from the directory of the link, here the game directory.
         std::filesystem::create_symlink("shared.cfg", config);
       },
       false},
      {"symbolic link into another directory",
       [](WriteBackTest& t, const std::string& config) { std::filesystem::create_symlink(t.Share("TWCFIG.DAT"), config); },
       false},
      {"a link to a link",
       [](WriteBackTest& t, const std::string& config) {
         std::filesystem::create_symlink(t.Share("real.cfg"), t.shared_dir_ + "/node.cfg");
         std::filesystem::create_symlink("../shared/node.cfg", config);
       },
       false},
      {"two hard links",
       [](WriteBackTest& t, const std::string& config) { std::filesystem::create_hard_link(t.Share("TWCFIG.DAT"), config); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called it once; later rounds need it because the end of each round
    // removes both directories.
    SetUp();
    const std::string config = game_dir_ + "/TWCFIG.DAT";
    c.link(*this, config);
    // read_symlink throws on a file that is no symbolic link, so the hard link must be left out.
    const std::string link_text = c.hard ? "" : std::filesystem::read_symlink(config).string();
    struct stat before {};
    // stat follows links, so the inode and mode are those of the shared file and not of the link.
    ASSERT_EQ(::stat(config.c_str(), &before), 0);

    const RunResult result = RunIn(game_dir_, {"/ODDS:0"});
    ASSERT_EQ(result.exit_code, 0) << result.out;

    struct stat after {};
    ASSERT_EQ(::stat(config.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(config), new_config_);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Written in place: the same file, whatever name led to it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.hard) {
      // A file put in place by a rename would have a count of 1 and leave the other name with the
      // old day.
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_EQ(ReadFile(shared_dir_ + "/TWCFIG.DAT"), new_config_);
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(config));
      EXPECT_EQ(std::filesystem::read_symlink(config).string(), link_text);
    }
    EXPECT_EQ(TemporaryFilesIn(game_dir_), std::vector<std::string>{});
    EXPECT_EQ(TemporaryFilesIn(shared_dir_), std::vector<std::string>{});
    // Clears the link as well, so the next SetUp builds its game on a plain file instead of
    // writing through this round's link.
    std::filesystem::remove_all(game_dir_);
    std::filesystem::remove_all(shared_dir_);
  }
}

TEST_F(WriteBackTest, ALinkToADeviceIsRefusedAndStaysALinkToTheDevice) {
  const std::string config = game_dir_ + "/TWCFIG.DAT";
  // create_symlink fails when the name is taken, so the real file has to go first.
  std::filesystem::remove(config);
  std::filesystem::create_symlink("/dev/zero", config);
  // No game file may be anything but a regular file: nothing is read, nothing replaced.
  const RunResult result = RunIn(game_dir_, {"/ODDS:0"});
  EXPECT_EQ(result.exit_code, 99) << result.out;
  EXPECT_NE(result.out.find("**ERROR** File access denied - \n"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::is_symlink(config));
  // If the tests run as root, a write-back that followed the link could replace the device or
  // change its mode; these checks look at both.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
  struct stat status {};
  ASSERT_EQ(::stat("/dev/zero", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
}

// A game that holds TWCFIG.DAT open sees the new day through its own
// descriptor: the file is never replaced by another.
TEST_F(WriteBackTest, AGameHoldingTheFileOpenSeesTheNewDay) {
  const std::string config = game_dir_ + "/TWCFIG.DAT";
  // Opened before the run, so the descriptor stays with this inode. Had the run renamed a new file
  // over the name, the read below would still give the old day.
  const int held = ::open(config.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(RunIn(game_dir_, {"/ODDS:0"}).exit_code, 0);
  std::string seen(old_config_.size(), '\0');
  ASSERT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  ::close(held);
  EXPECT_EQ(seen, new_config_);
}

// A kill at each call the write-back makes: TWCFIG.DAT is always the old or
// the new record, and the next run leaves the new one, whole.
TEST_F(WriteBackTest, AKillAtAnyCallLeavesTheOldOrTheNewRecord) {
  const std::string config = game_dir_ + "/TWCFIG.DAT";
  std::filesystem::create_symlink(Share("TWCFIG.DAT"), config);
  // The extra tail gives the write-back something to cut off, so a kill can also fall between the
  // cut and the writing of the day.
  const std::string longer = old_config_ + "past the record";
  const char* calls[] = {"openat", "ftruncate", "pwrite64", "fsync", "close"};
  int kills = 0;
  for (const char* call : calls) {
    // Kills at the first, second and further calls of one kind until a run gets through; the break
    // below ends the loop, with 50 as the limit.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      // Puts the old day and the tail back into the same file; the link in the game directory
      // stays.
      WriteFile(shared_dir_ + "/TWCFIG.DAT", longer);
      // strace's -P picks calls by the path given or the one a descriptor leads to, so both the
      // link and its target are named. Day 8 is none of the seven in the help screen, and the null
      // time leaves the real clock.
      const RunResult killed = RunIn(game_dir_, {"/DAY:8"},
                                     {"strace", "-f", "-qq", "-o", "/dev/null", "-P", config, "-P",
                                      shared_dir_ + "/TWCFIG.DAT", "-e", "inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(n)},
                                     nullptr);
      const std::string during = ReadFile(config);
      // The three states allowed are uncut, cut with the old day, and cut with the new one. A
      // short or mixed record is none of them.
      EXPECT_TRUE(during == longer || during == old_config_ || during == new_config_) << during.size();
      const RunResult next = RunIn(game_dir_, {"/DAY:8"}, {}, nullptr);
      ASSERT_EQ(next.exit_code, 0) << next.out;
      EXPECT_EQ(ReadFile(config), new_config_);
      EXPECT_TRUE(std::filesystem::is_symlink(config));
      // An exit code of 0 means the run made fewer than n such calls and was not killed. The break
      // stands after the checks, so this undisturbed run is checked too.
      if (killed.exit_code == 0) break;
      ++kills;
      ASSERT_LT(n, 50) << "the write-back never ends";
    }
  }
  // The cut, the day, both syncs and the close: read and written back on one descriptor.
  EXPECT_GE(kills, 5);
}

}  // namespace
}  // namespace vaultrax::testing
