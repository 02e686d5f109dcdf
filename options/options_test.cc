#include "options/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen.h"

namespace vaultrax {
namespace {

using Words = std::vector<std::string>;

// ---- command-line syntax ---------------------------------------------------

struct SyntaxCase {
  const char* title;
  Words words;
  std::string key;
  int slot;           // expected FindOption result
  std::string value;  // expected OptionValue
};

// The test's listed name shows the case's title, not its raw bytes.
void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.title; }

class OptionSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(OptionSyntaxTest, StoresAndFinds) {
  const SyntaxCase& c = GetParam();
  OptionsInitFrom(c.words);
  EXPECT_EQ(FindOption(c.key), c.slot);
  EXPECT_EQ(OptionGiven(c.key), c.slot != 0);
  EXPECT_EQ(OptionValue(c.key), c.value);
}

const std::string k40(40, 'A');
const std::string k39(39, 'A');
const std::string v41 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionSyntaxTest,
    ::testing::Values(
        SyntaxCase{"SlashLower", {"/log"}, "LOG", 1, ""},
        SyntaxCase{"Dash", {"-LOG"}, "LOG", 1, ""},
        SyntaxCase{"NoSwitch", {"LOG"}, "LOG", 1, ""},
        SyntaxCase{"LookupUpperCased", {"/LOG"}, "log", 1, ""},
        SyntaxCase{"OnlyOneSwitchRemoved", {"//LOG"}, "LOG", 0, ""},
        SyntaxCase{"SecondSwitchStaysInKey", {"//LOG"}, "/LOG", 1, ""},
        SyntaxCase{"NoPrefixMatch", {"/LOGX"}, "LOG", 0, ""},
        SyntaxCase{"NoShorterMatch", {"/LO"}, "LOG", 0, ""},
        SyntaxCase{"LaterColonsInValue", {"/DP:C:\\GAMES\\TW\\"}, "DP", 1, "C:\\GAMES\\TW\\"},
        SyntaxCase{"ValueUpperCased", {"/DAY:r"}, "DAY", 1, "R"},
        SyntaxCase{"EmptyKey", {"/:5"}, "", 1, "5"},
        SyntaxCase{"FirstOccurrenceWins", {"/DAY:1", "/DAY:2"}, "DAY", 1, "1"},
        SyntaxCase{"LaterSlot", {"/LOG", "/ODDS:7"}, "ODDS", 2, "7"},
        SyntaxCase{"ValueCutTo40", {"/DAY:" + v41}, "DAY", 1, v41.substr(0, 40)},
        // The key is cut before its switch is removed.
        SyntaxCase{"KeyCutThenSwitchRemoved", {"/" + k40}, k39, 1, ""},
        SyntaxCase{"KeyCutThenSwitchRemovedLong", {"/" + k40}, k40, 0, ""},
        // Unused slots have empty keys, and an empty key finds them.
        SyntaxCase{"EmptyKeyFindsUnusedSlot", {"/LOG"}, "", 2, ""},
        SyntaxCase{"NoWords", {}, "LOG", 0, ""}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.title); });

TEST(OptionSlotsTest, TwentySlotsOnly) {
  Words words(19, "/X");
  words.push_back("/LOG");
  OptionsInitFrom(words);
  EXPECT_EQ(FindOption("LOG"), 20);

  words.insert(words.begin(), "/Y");  // LOG is now the 21st argument
  OptionsInitFrom(words);
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_EQ(FindOption("Y"), 1);
}

TEST(OptionSlotsTest, InitEmptiesEarlierOptions) {
  OptionsInitFrom({"/LOG"});
  OptionsInitFrom({"/ODDS:5"});
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_EQ(FindOption("ODDS"), 1);
}

TEST(UpperCaseTextTest, OnlyAToZChange) {
  EXPECT_EQ(UpperCaseText("az AZ 09 @[`{ -/:\\"), "AZ AZ 09 @[`{ -/:\\");
  // Code page 437 letters (0x84 a-umlaut, 0x87 c-cedilla) are left alone.
  EXPECT_EQ(UpperCaseText("d\x84y\x87"), "D\x84Y\x87");
  EXPECT_EQ(UpperCaseText(""), "");
}

// ---- OptionNumber ----------------------------------------------------------

struct NumberCase {
  const char* title;
  std::string word;
  int number;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.title; }

class OptionNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(OptionNumberTest, LowEightBitsOrZero) {
  OptionsInitFrom({GetParam().word});
  EXPECT_EQ(OptionNumber("ODDS"), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionNumberTest,
    ::testing::Values(NumberCase{"Plain", "/ODDS:50", 50}, NumberCase{"Plus", "/ODDS:+7", 7},
                      NumberCase{"Wraps", "/ODDS:300", 44}, NumberCase{"MinusOne", "/ODDS:-1", 255},
                      NumberCase{"HexLowerCase", "/ODDS:$ff", 255},
                      NumberCase{"HexWraps", "/ODDS:$12C", 44},
                      NumberCase{"Int32Max", "/ODDS:2147483647", 255},
                      NumberCase{"OutOfRange", "/ODDS:2147483648", 0},
                      NumberCase{"TrailingJunk", "/ODDS:50%", 0},
                      NumberCase{"EmptyValue", "/ODDS:", 0}, NumberCase{"NoValue", "/ODDS", 0},
                      NumberCase{"NotGiven", "/TAKE:50", 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.title); });

// ---- parameter file --------------------------------------------------------

// A parameter file that cannot be opened stops the process with code 0,
// which a test runner would count as a pass: a stop is refused unless the
// test expects one.
bool stop_guard_armed = false;
bool stop_expected = false;

void RefuseUnexpectedStop() {
  if (stop_guard_armed && !stop_expected) {
    std::fputs("The process was stopped inside a test.\n", stderr);
    std::_Exit(1);
  }
}

// A scratch directory that is the current directory for the test's length.
class ParameterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = std::atexit(RefuseUnexpectedStop) == 0;
    ASSERT_TRUE(registered);
    stop_guard_armed = true;
    stop_expected = false;
    old_directory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "options_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    stop_guard_armed = false;
    std::filesystem::current_path(old_directory_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  static void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path old_directory_;
  std::filesystem::path directory_;
};

TEST_F(ParameterFileTest, FileReplacesCommandLine) {
  WriteFile("PARMS.TXT", "/ODDS:5\r\n");
  OptionsInitFrom({"/LOG", "@PARMS.TXT", "/TAKE:9"});
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_FALSE(OptionGiven("TAKE"));
  EXPECT_EQ(FindOption("ODDS"), 1);
  EXPECT_EQ(OptionNumber("ODDS"), 5);
}

TEST_F(ParameterFileTest, NameIsTextAfterFirstAt) {
  WriteFile("PARMS.TXT", "LOG\r\n");
  EXPECT_TRUE(LoadParameterFile({"/DAY:1", "X@PARMS.TXT", "@MISSING.TXT"}));
  EXPECT_FALSE(LoadParameterFile({"/DAY:1", "/LOG"}));

  OptionsInitFrom({"X@PARMS.TXT"});
  EXPECT_EQ(FindOption("LOG"), 1);
}

TEST_F(ParameterFileTest, NameIsKeptWhole) {
  // Cut to 79 characters, this name would be the other file's.
  const std::string name(79, 'P');
  WriteFile(name, "ODDS:1\r\n");
  WriteFile(name + "LONGER", "LOG\r\n");
  OptionsInitFrom({"@" + name + "LONGER"});
  EXPECT_EQ(FindOption("LOG"), 1);
  EXPECT_FALSE(OptionGiven("ODDS"));
}

TEST_F(ParameterFileTest, PathValueIsKeptWholeOnALongLine) {
  const std::string path = "/games/" + std::string(1000, 'd');
  WriteFile("PARMS.TXT", "/dp:" + path + "  \r\nODDS:" + std::string(300, '7') + "\r\nLOG\r\n");
  OptionsInitFrom({"@PARMS.TXT"});
  EXPECT_EQ(OptionValue("DP"), UpperCaseText("/games/") + std::string(1000, 'D'));
  EXPECT_EQ(OptionValue("ODDS"), std::string(40, '7'));
  EXPECT_EQ(FindOption("LOG"), 3);
}

TEST_F(ParameterFileTest, EveryLineButACommentTakesASlot) {
  // A blank line takes a slot; blanks and TABs around a line are dropped,
  // so the switch of an indented line goes too; "#" and ";" lines are
  // comments and take none.
  WriteFile("PARMS.TXT", "\r\n  /DAY:1\r\n# /ODDS:5\r\n ; TAKE:9\r\n\tLOG \t \r\n#\r\n/ODDS:7\r\n");
  OptionsInitFrom({"@PARMS.TXT"});
  EXPECT_EQ(FindOption(""), 1);
  EXPECT_EQ(FindOption("DAY"), 2);
  EXPECT_EQ(FindOption("LOG"), 3);
  EXPECT_EQ(FindOption("ODDS"), 4);
  EXPECT_EQ(OptionNumber("ODDS"), 7);
  EXPECT_FALSE(OptionGiven("TAKE"));
  EXPECT_EQ(FindOption("#"), 0);
}

TEST_F(ParameterFileTest, EmptyFileGivesNoOptions) {
  WriteFile("EMPTY.TXT", "");
  OptionsInitFrom({"/LOG", "@EMPTY.TXT"});
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_FALSE(OptionGiven("@EMPTY.TXT"));
  EXPECT_EQ(FindOption(""), 1);
}

TEST_F(ParameterFileTest, LineEndsAndCtrlZ) {
  // CR LF and LF alone both end a line, no CR stays in a value, and the
  // last line needs no line end.
  WriteFile("PARMS.TXT", "LOG\r\nODDS:5\nTAKE:9");
  OptionsInitFrom({"@PARMS.TXT"});
  EXPECT_EQ(OptionValue("ODDS"), "5");
  EXPECT_EQ(FindOption("TAKE"), 3);
  EXPECT_EQ(OptionNumber("TAKE"), 9);

  WriteFile("PARMS.TXT", "LOG\r\n\x1a" "ODDS:5\r\n");
  OptionsInitFrom({"@PARMS.TXT"});
  EXPECT_EQ(FindOption("LOG"), 1);
  EXPECT_FALSE(OptionGiven("ODDS"));
}

TEST_F(ParameterFileTest, LongLineCutAndRestSkipped) {
  // The colon is the 256th character, so it is cut away with the value;
  // the rest of the line does not become a line of its own.
  std::string line(255, 'Z');
  line[0] = 'K';
  line += ":5LOG";
  WriteFile("PARMS.TXT", line + "\r\nODDS:7\r\n");
  OptionsInitFrom({"@PARMS.TXT"});
  std::string key(40, 'Z');
  key[0] = 'K';
  EXPECT_EQ(FindOption(key), 1);
  EXPECT_EQ(OptionValue(key), "");
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_EQ(FindOption("ODDS"), 2);
}

TEST_F(ParameterFileTest, TwentyLinesOnly) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "X\r\n";
  WriteFile("PARMS.TXT", text + "LOG\r\n");
  OptionsInitFrom({"@PARMS.TXT"});
  EXPECT_FALSE(OptionGiven("LOG"));
  EXPECT_EQ(FindOption(""), 0);  // every slot is taken
}

TEST_F(ParameterFileTest, NumbersFromLines) {
  struct {
    std::string line;
    int number;
  } const cases[] = {
      {"ODDS: 50", 50},         // a leading blank of the value is skipped
      {"ODDS:   $1f", 31},      // several, before a hex number
      {"ODDS:50 ", 50},         // the line's trailing blank is gone
      {"ODDS:50 %", 0},
      {"ODDS", 0},
      {"ODDS:\t50", 0},         // only the blank is skipped
      {"ODDS:50\t", 50},       // a TAB around the line goes as a blank does
      // The value is cut inside its blanks: "50" and 38 blanks is no number.
      {"ODDS:50" + std::string(38, ' ') + "X", 0},
  };
  for (const auto& c : cases) {
    WriteFile("PARMS.TXT", c.line + "\r\n");
    OptionsInitFrom({"@PARMS.TXT"});
    EXPECT_EQ(OptionNumber("ODDS"), c.number) << '"' << c.line << '"';
  }
}

TEST_F(ParameterFileTest, FileThatCannotBeOpenedEndsRunWithTheDosNumber) {
  std::filesystem::create_directory("PARMS.DIR");
  const struct {
    const char* name;
    int code;
  } cases[] = {{"MISSING.TXT", 2}, {"GONE/PARMS.TXT", 3}, {"PARMS.DIR", 5}};
  for (const auto& c : cases) {
    const std::string console = (directory_ / "console.txt").string();
    EXPECT_EXIT(
        {
          stop_expected = true;
          const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(fd, STDOUT_FILENO);
          platform::ScreenInit();
          OptionsInitFrom({"/LOG", std::string("@") + c.name});
        },
        ::testing::ExitedWithCode(c.code), "")
        << c.name;
    EXPECT_EQ(ReadFile(console), std::string("Error opening parameter file: ") + c.name + ".\n");
  }
}

TEST_F(ParameterFileTest, ReadFailureEndsRunWithItsErrorNumber) {
  // Reading the start of a process's own memory fails with EIO.
  EXPECT_EXIT(
      {
        stop_expected = true;
        OptionsInitFrom({"@/proc/self/mem"});
      },
      ::testing::ExitedWithCode(161), "parameter file");
}

// ---- options of two dashes -------------------------------------------------

struct LongCase {
  const char* title;
  Words words;
  std::string parameter_file;  // written as PARMS.TXT when not empty
  bool help, version, dry_run;
  int log_slot;                // FindOption("LOG")
  bool quiet = false;
};

TEST_F(ParameterFileTest, TwoDashOptionsTakeNoSlot) {
  Words twenty;
  for (int i = 1; i < 20; ++i) twenty.push_back("/X" + std::to_string(i));
  twenty.push_back("/LOG");
  Words dry_first = twenty;
  dry_first.insert(dry_first.begin(), "--dry-run");
  Words dry_key_first = twenty;
  dry_key_first.insert(dry_key_first.begin(), "/DRYRUN");
  Words quiet_first = twenty;
  quiet_first.insert(quiet_first.begin(), "--quiet");
  std::string twenty_lines;
  for (int i = 1; i < 20; ++i) twenty_lines += "X\r\n";
  const LongCase cases[] = {
      {"first", {"--dry-run", "/LOG"}, "", false, false, true, 1},
      {"last, any case", {"/LOG", "--DRY-RUN"}, "", false, false, true, 1},
      {"keeps the 20th slot", dry_first, "", false, false, true, 20},
      {"beside the file", {"--dry-run", "@PARMS.TXT"}, "LOG\r\n", false, false, true, 1},
      {"file line", {"@PARMS.TXT"}, "--Dry-Run\r\nLOG\r\n", false, false, true, 1},
      {"file line with blanks", {"@PARMS.TXT"}, "  --dry-run  \r\nLOG\r\n", false, false, true, 1},
      {"file line past the 20th", {"@PARMS.TXT"}, twenty_lines + "LOG\r\n--dry-run\r\n", false, false, true, 20},
      {"help in the file", {"@PARMS.TXT"}, "--help\r\nLOG\r\n", true, false, false, 1},
      // On the command line they leave the file unread: it is not there.
      {"help leaves the file", {"/LOG", "@MISSING.TXT", "--help"}, "", true, false, false, 0},
      {"version leaves the file", {"--version", "@MISSING.TXT"}, "", false, true, false, 0},
      // A dry-run key in its DOS forms is the dry run too, and takes no slot.
      {"one dash", {"-dry-run", "/LOG"}, "", false, false, true, 1},
      {"slash, capitals", {"/DRY-RUN", "/LOG"}, "", false, false, true, 1},
      {"slash, no dash", {"/LOG", "/dryrun"}, "", false, false, true, 1},
      {"bare word with a value", {"DryRun:no", "/LOG"}, "", false, false, true, 1},
      {"keeps the 20th slot as a DOS key", dry_key_first, "", false, false, true, 20},
      {"DOS key beside the file", {"@PARMS.TXT", "-DRYRUN"}, "LOG\r\n", false, false, true, 1},
      {"file line, one dash", {"@PARMS.TXT"}, "-dry-run\r\nLOG\r\n", false, false, true, 1},
      {"file line, slash and blanks", {"@PARMS.TXT"}, "  /DRYRUN  \r\nLOG\r\n", false, false, true, 1},
      {"file line past the 20th, bare", {"@PARMS.TXT"}, twenty_lines + "LOG\r\ndry-run\r\n", false, false, true, 20},
      {"a longer key is no dry run", {"/DRYRUNS", "/LOG"}, "", false, false, false, 2},
      {"quiet first", {"--quiet", "/LOG"}, "", false, false, false, 1, true},
      {"quiet last, any case", {"/LOG", "--QuieT"}, "", false, false, false, 1, true},
      {"quiet keeps the 20th slot", quiet_first, "", false, false, false, 20, true},
      {"quiet beside the file", {"@PARMS.TXT", "--quiet"}, "LOG\r\n", false, false, false, 1, true},
      {"quiet as a file line", {"@PARMS.TXT"}, " --QUIET \r\nLOG\r\n", false, false, false, 1, true},
      {"quiet with a dry run", {"--dry-run", "--quiet", "/LOG"}, "", false, false, true, 1, true},
      // No DOS form: a slot like any other key.
      {"a DOS key is not quiet", {"/QUIET", "/LOG"}, "", false, false, false, 2},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.title);
    if (!c.parameter_file.empty()) WriteFile("PARMS.TXT", c.parameter_file);
    OptionsInitFrom(c.words);
    EXPECT_EQ(LongHelpAsked(), c.help);
    EXPECT_EQ(VersionAsked(), c.version);
    EXPECT_EQ(DryRunAsked(), c.dry_run);
    EXPECT_EQ(QuietAsked(), c.quiet);
    EXPECT_EQ(FindOption("LOG"), c.log_slot);
  }
  EXPECT_FALSE(OptionGiven("--DRY-RUN"));

  OptionsInitFrom({"--dry-run"});
  EXPECT_TRUE(CommandLineEmpty());
  OptionsInitFrom({"/dryrun"});
  EXPECT_TRUE(CommandLineEmpty());
  OptionsInitFrom({"--dry-run", "/ODDS:0"});
  EXPECT_FALSE(CommandLineEmpty());
  OptionsInitFrom({"--quiet"});
  EXPECT_TRUE(CommandLineEmpty());
}

// The country and the dry run take no slot, wherever they are written; the
// command line's country wins over the file's, and the first in each.
TEST_F(ParameterFileTest, CountryAndDryRunTakeNoSlot) {
  WriteFile("PARMS.TXT", "COUNTRY:44\r\n/DRY RUN\r\n--country=81\r\nLOG\r\n");
  const struct {
    const char* title;
    Words words;
    int log_slot;
    std::string date_separator;  // of the country asked for; "" for none
    std::uint16_t date_format;
    bool dry_run;
  } cases[] = {
      {"none", {"/LOG"}, 1, "", 0, false},
      {"two words", {"/DRY", "RUN", "/LOG"}, 1, "", 0, true},
      {"RUN alone is a key", {"RUN", "/LOG"}, 2, "", 0, false},
      {"the key", {"/COUNTRY:49", "/LOG"}, 1, ".", 1, false},
      {"first of two", {"--country=49", "/LOG", "country:81"}, 1, ".", 1, false},
      {"the file", {"@PARMS.TXT"}, 1, "-", 1, true},
      {"the command line over the file", {"@PARMS.TXT", "--country=972,date-separator=/"}, 1, "/", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    OptionsInitFrom(c.words);
    EXPECT_EQ(FindOption("LOG"), c.log_slot);
    EXPECT_EQ(DryRunAsked(), c.dry_run);
    EXPECT_FALSE(OptionGiven("COUNTRY"));
    const auto country = CountryAsked();
    ASSERT_EQ(country.has_value(), !c.date_separator.empty());
    if (country) {
      EXPECT_EQ(country->date_separator, c.date_separator);
      EXPECT_EQ(country->date_format, c.date_format);
    }
  }
}

TEST_F(ParameterFileTest, UnknownTwoDashOptionEndsRunWithUsageCode) {
  WriteFile("PARMS.TXT", "LOG\r\n--dry-rn\r\n");
  const struct {
    Words words;
    std::string named;
  } cases[] = {
      {{"/LOG", "--dry-rn"}, "--dry-rn"},
      {{"--Dry-Rn", "@PARMS.TXT"}, "--Dry-Rn"},
      {{"@PARMS.TXT"}, "--dry-rn"},
      {{"--help", "--"}, "--"},
      {{"--help=x"}, "--help=x"},
      {{"--quiet:yes"}, "--quiet:yes"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          stop_expected = true;
          OptionsInitFrom(c.words);
        },
        ::testing::ExitedWithCode(64), "unrecognized option '" + c.named + "'; try 'vaultrax --help'")
        << c.named;
  }
}

}  // namespace
}  // namespace vaultrax
