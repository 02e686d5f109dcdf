// The mistakes an operator makes with the options, on the real binary: every
// spelling of a preview stays a preview, wherever it is written, and what
// the program ignores it says on standard error without changing the night.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kFriday = "2026-12-25 14:05:09";
constexpr const char* kDryStart = "\u25a0 DRY RUN: nothing will be written to any game file or the log...\n";
constexpr const char* kDryEnd = "\u25a0 DRY RUN: no file was changed...\n";
const char* const kBareRunWarning =
    "vaultrax: no DOS option given, so TWCFIG.DAT was not read and nobody can be robbed; give the game's "
    "directory with /DP:, for example vaultrax /DP:/srv/bbs/game1\n";

void MakeGame(const std::string& directory) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(directory, tools::DemoGame(), error)) << error;
}

RunResult RunIn(const std::string& directory, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.cwd = directory;
  options.fake_time = kFriday;
  return RunVaultrax(arguments, options);
}

// Each byte of a UTF-16 text, little- or big-endian, with its mark.
std::string Utf16(const std::string& ascii, bool big_endian, bool mark) {
  std::string wide = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : ascii) {
    wide += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return wide;
}

// A night that would rob every player and write the log, with the preview
// spelled in one more way: not one byte of the game may change.
TEST(PreviewSpellingTest, NoSpellingOfThePreviewRobs) {
  const std::vector<std::string> night = {"/DAY:1234567", "/ODDS:100", "/LOG"};
  const std::string file_night = "/DAY:1234567\r\n/ODDS:100\r\n/LOG\r\n";
  struct Case {
    std::vector<std::string> words;  // after the night's, or alone with a parameter file
    std::string parameter_file;      // PARMS.TXT, named with @, when not empty
  };
  const Case cases[] = {
      {{"--dry-run"}, ""},
      {{"-dry-run"}, ""},
      {{"/DRY-RUN"}, ""},
      {{"/dryrun"}, ""},
      {{"--dryrun"}, ""},
      {{"\u2013dry-run"}, ""},            // en dash
      {{"\u2014dry-run"}, ""},            // em dash
      {{"\u2212dry-run"}, ""},            // minus sign
      {{"\u2010dry\u2011run"}, ""},       // hyphen, non-breaking hyphen
      {{"\uff0ddry\ufe63run"}, ""},       // full-width and small hyphen-minus
      {{"\x96" "dry-run"}, ""},           // an en dash of Windows-1252
      {{"/DRY_RUN"}, ""},
      {{"/DRY", "RUN"}, ""},
      {{"/dry", "-run"}, ""},
      {{"/DRYRUN."}, ""},
      {{"/Dry.Run"}, ""},
      {{"/DRY-RUN=1"}, ""},
      {{"--dry-run=yes"}, ""},
      {{"/DRY-RUN:YES"}, ""},
      {{"/dry\u00a0run"}, ""},            // a no-break space
      // The preview of make, rsync and git clean.
      {{"-n"}, ""},
      {{"/N"}, ""},
      {{"@PARMS.TXT"}, file_night + "-n\r\n"},
      // An old Mac editor ends each line with a CR alone.
      {{"@PARMS.TXT"}, "/DAY:1234567\r/ODDS:100\r/LOG\r/DRY-RUN\r"},
      {{"@PARMS.TXT"}, "/DRY-RUN\r/DAY:1234567\r/ODDS:100\r/LOG"},
      {{"@PARMS.TXT"}, file_night + "/DRY-RUN\t\r\n"},
      {{"@PARMS.TXT"}, "\t/DRY-RUN\r\n" + file_night},
      {{"@PARMS.TXT"}, "  /DRY-RUN  \r\n" + file_night},
      {{"@PARMS.TXT"}, "\xEF\xBB\xBF/DRY-RUN\r\n" + file_night},
      {{"@PARMS.TXT"}, "\xEF\xBB\xBF" + file_night + "--dry-run\r\n"},
      {{"@PARMS.TXT"}, file_night + "/DRY-RUN\r"},
      {{"@PARMS.TXT"}, file_night + "/DRY-RUN\r\r\n"},
      {{"@PARMS.TXT"}, file_night + "/DRY RUN\n"},
      {{"@PARMS.TXT"}, file_night + "\u2013dry-run\r\n"},
      {{"@PARMS.TXT"}, file_night + "/DRY_RUN\r\n"},
      {{"@PARMS.TXT"}, file_night + "/DRYRUN.\r\n"},
      {{"@PARMS.TXT"}, file_night + "dry-run=1\r\n"},
      {{"@PARMS.TXT", "--dry-run"}, "\xEF\xBB\xBF" + file_night},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& word : c.words) trace += word + " ";
    SCOPED_TRACE(trace + c.parameter_file);
    ScratchDir dir;
    MakeGame(dir.path());
    std::vector<std::string> words = c.words;
    if (c.parameter_file.empty()) {
      words.insert(words.begin(), night.begin(), night.end());
    } else {
      WriteFile(dir / "PARMS.TXT", c.parameter_file);
    }
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult result = RunIn(dir.path(), words);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(kDryStart), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("The Robbery was successful"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(kDryEnd)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
  }
}

// A file whose text is wide characters reads as no option at all: refused,
// and the game left alone.
TEST(PreviewSpellingTest, AWideParameterFileIsRefused) {
  const std::string lines = "/DRY-RUN\r\n/DAY:1234567\r\n/ODDS:100\r\n";
  const std::string files[] = {
      Utf16(lines, false, true),
      Utf16(lines, true, true),
      Utf16(lines, false, false),
      Utf16("", false, true),                   // the mark alone
      std::string("/DAY:1234567\r\n/ODDS:100\r\n/LOG\0\r\n", 32),  // one NUL byte
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.size());
    ScratchDir dir;
    MakeGame(dir.path());
    WriteFile(dir / "PARMS.TXT", file);
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult result = RunIn(dir.path(), {"@PARMS.TXT"});
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "vaultrax: parameter file PARMS.TXT is UTF-16 or holds NUL bytes; save it as plain text (ASCII or "
              "UTF-8).\n");
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
  }
}

// A mistyped key is named, with the key it was likely meant to be, and the
// night is the one the same command line without it gives.
TEST(OptionMistakeTest, AnUnknownKeyIsNamedAndIgnored) {
  const std::vector<std::string> night = {"/DAY:1234567", "/ODDS:100"};
  struct Case {
    std::vector<std::string> mistakes;
    std::string parameter_file;  // the night's lines and these, as PARMS.TXT
    std::string err;
  };
  const Case cases[] = {
      {{"/LGO"}, "", "vaultrax: unknown option /LGO, ignored; did you mean /LOG?\n"},
      {{"/ODS:100"}, "", "vaultrax: unknown option /ODS, ignored; did you mean /ODDS?\n"},
      {{"/TAEK:90"}, "", "vaultrax: unknown option /TAEK, ignored; did you mean /TAKE?\n"},
      {{"/DYA:1"}, "", "vaultrax: unknown option /DYA, ignored; did you mean /DAY?\n"},
      {{"-q"}, "", "vaultrax: unknown option /Q, ignored; did you mean --quiet?\n"},
      {{"/QUIET"}, "", "vaultrax: unknown option /QUIET, ignored; did you mean --quiet?\n"},
      {{"/HLEP"}, "", "vaultrax: unknown option /HLEP, ignored; did you mean /HELP?\n"},
      {{"/DPP:/srv"}, "", "vaultrax: unknown option /DPP, ignored; did you mean /DP?\n"},
      {{"/CUONTRY:49"}, "", "vaultrax: unknown option /CUONTRY, ignored; did you mean /COUNTRY?\n"},
      {{"/XYZZY"}, "", "vaultrax: unknown option /XYZZY, ignored\n"},
      {{"-d"}, "", "vaultrax: unknown option /D, ignored\n"},
      {{"/LGO", "/ODS:5"}, "",
       "vaultrax: unknown option /LGO, ignored; did you mean /LOG?\n"
       "vaultrax: unknown option /ODS, ignored; did you mean /ODDS?\n"},
      {{}, "/LGO\r\n", "vaultrax: unknown option /LGO, ignored; did you mean /LOG?\n"},
      // Comments are no options; their text is never named.
      {{}, "# a comment\r\n; /LGO\r\n  # indented\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& word : c.mistakes) trace += word + " ";
    SCOPED_TRACE(trace + c.parameter_file);
    ScratchDir plain;
    ScratchDir mistaken;
    MakeGame(plain.path());
    MakeGame(mistaken.path());
    std::vector<std::string> words = night;
    words.insert(words.begin() + 1, c.mistakes.begin(), c.mistakes.end());
    if (!c.parameter_file.empty()) {
      WriteFile(mistaken / "PARMS.TXT", "/DAY:1234567\r\n" + c.parameter_file + "/ODDS:100\r\n");
      words = {"@PARMS.TXT"};
    }
    const RunResult expected = RunIn(plain.path(), night);
    const RunResult result = RunIn(mistaken.path(), words);
    EXPECT_EQ(result.exit_code, expected.exit_code);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, c.err);
    for (const char* name : {"TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT", "TWCFIG.DAT"}) {
      EXPECT_EQ(ReadFile(mistaken / name), ReadFile(plain / name)) << name;
    }
    EXPECT_FALSE(FileExists(mistaken / "VLTRAX.LOG"));
  }
}

// A value the DOS program reads otherwise than it looks is read so still,
// and named: the night is byte for byte the one of the value as read.
TEST(OptionMistakeTest, AValueReadOtherwiseThanItLooksIsNamed) {
  struct Case {
    std::vector<std::string> words;
    std::string parameter_file;   // PARMS.TXT when not empty
    std::vector<std::string> as_read;
    std::string err;
  };
  const std::string sure = "/DAY:1234567";
  const Case cases[] = {
      {{sure, "/ODDS:100", "/TAKE:10%"}, "", {sure, "/ODDS:100", "/TAKE:0"},
       "vaultrax: /TAKE:10% is read as /TAKE:0 (the DOS program stops at the %): no credits are taken; write "
       "/TAKE:10\n"},
      {{sure, "/odds:50%"}, "", {sure, "/ODDS:0"},
       "vaultrax: /odds:50% is read as /ODDS:0 (the DOS program stops at the %): the robbery never succeeds; "
       "write /ODDS:50\n"},
      {{"@PARMS.TXT"}, sure + "\r\nODDS:50 %\r\n/TAKE:10.5\r\n", {sure, "/ODDS:0", "/TAKE:0"},
       "vaultrax: ODDS:50 % is read as /ODDS:0 (the DOS program stops at the blank): the robbery never "
       "succeeds; write /ODDS:50\n"
       "vaultrax: /TAKE:10.5 is read as /TAKE:0 (the DOS program stops at the .): no credits are taken; write "
       "/TAKE:10\n"},
      {{sure, "/ODDS:100", "/TAKE:-1"}, "", {sure, "/ODDS:100", "/TAKE:100"},
       "vaultrax: /TAKE:-1 is read as /TAKE:100 (the DOS program keeps the number's low eight bits, 255, and "
       "takes at most 100): every balance is taken whole; write a number from 0 to 100\n"},
      {{sure, "/ODDS:300"}, "", {sure, "/ODDS:44"},
       "vaultrax: /ODDS:300 is read as /ODDS:44 (the DOS program keeps the number's low eight bits, 44): the "
       "robbery succeeds 44 times in 100; write a number from 0 to 100\n"},
      {{sure, "/ODDS:100", "/TAKE:ten"}, "", {sure, "/ODDS:100", "/TAKE:0"},
       "vaultrax: /TAKE:ten is read as /TAKE:0 (no number): no credits are taken; write a number from 0 to 100\n"},
      // The R of FRI: no weekday, and a daily chance, as the DOS program drew it.
      {{"/DAY:Fri", "/ODDS:100"}, "", {"/DAY:R", "/ODDS:100"},
       "vaultrax: /DAY:Fri is read as /DAY:R (only the digits 1 to 7 name days, and an R anywhere asks for a daily "
       "chance): no weekday, and a 50 % chance every day; write /DAY:6\n"},
      {{"/DAY:mon,wed", "/ODDS:100"}, "", {"/DAY:", "/ODDS:100"},
       "vaultrax: /DAY:mon,wed is read as /DAY: (only the digits 1 to 7 name days): no robbery day, Friday "
       "included; write /DAY:24\n"},
      {{"/DAY:F", "/ODDS:100"}, "", {"/DAY:", "/ODDS:100"},
       "vaultrax: /DAY:F is read as /DAY: (only the digits 1 to 7 name days): no robbery day, Friday included; "
       "write the days as digits, 1 Sunday to 7 Saturday\n"},
      {{"/DAY:1-7", "/ODDS:100"}, "", {"/DAY:17", "/ODDS:100"},
       "vaultrax: /DAY:1-7 is read as /DAY:17 (each digit names one day: the - makes no range): Sunday and "
       "Saturday only; write /DAY:1234567\n"},
      {{"/DAY:69", "/ODDS:100"}, "", {"/DAY:6", "/ODDS:100"},
       "vaultrax: /DAY:69 is read as /DAY:6 (only the digits 1 to 7 name days): Friday only; write /DAY:6\n"},
      // Cron's Sunday beside Friday; a 0 alone says no day, as it looks.
      {{"/DAY:06", "/ODDS:100"}, "", {"/DAY:6", "/ODDS:100"},
       "vaultrax: /DAY:06 is read as /DAY:6 (only the digits 1 to 7 name days): Friday only; write /DAY:6\n"},
      {{"/DAY:0", "/ODDS:100"}, "", {"/DAY:", "/ODDS:100"}, ""},
      // The colon written as =: an unknown key, and the game looked for here.
      {{"/DP=/srv/bbs/tw", sure, "/ODDS:100"}, "", {sure, "/ODDS:100"},
       "vaultrax: /DP=/srv/bbs/tw is read as the unknown option /DP=/SRV/BBS/TW and ignored (a value follows a "
       "colon, not =): the game's files are looked for in the current directory; write /DP:/srv/bbs/tw\n"},
      {{sure, "/ODDS=50", "/ODDS:100"}, "", {sure, "/ODDS:100"},
       "vaultrax: /ODDS=50 is read as the unknown option /ODDS=50 and ignored (a value follows a colon, not =); "
       "write /ODDS:50\n"},
      // Values that read as they look, and the values a help screen never takes.
      {{"/DAY:6R,7", "/ODDS:150", "/TAKE:$19", "/DAY:Fri"}, "", {"/DAY:67R", "/ODDS:100", "/TAKE:25"}, ""},
      {{"/DAY:RANDOM", "/ODDS:+100"}, "", {"/DAY:R", "/ODDS:100"}, ""},
      {{"/?", "/TAKE:10%", "/DAY:Fri"}, "", {"/?"}, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& word : c.words) trace += word + " ";
    SCOPED_TRACE(trace + c.parameter_file);
    ScratchDir plain;
    ScratchDir mistaken;
    MakeGame(plain.path());
    MakeGame(mistaken.path());
    if (!c.parameter_file.empty()) WriteFile(mistaken / "PARMS.TXT", c.parameter_file);
    const RunResult expected = RunIn(plain.path(), c.as_read);
    const RunResult result = RunIn(mistaken.path(), c.words);
    EXPECT_EQ(result.exit_code, expected.exit_code);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(expected.err, "");
    EXPECT_EQ(result.err, c.err);
    for (const char* name : {"TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT", "TWCFIG.DAT"}) {
      EXPECT_EQ(ReadFile(mistaken / name), ReadFile(plain / name)) << name;
    }
  }
}

TEST(OptionMistakeTest, ARunWithoutADosOptionSaysNobodyCanBeRobbed) {
  const std::vector<std::string> bare_runs[] = {{}, {"--dry-run"}, {"--quiet"}, {"/COUNTRY:49"}};
  for (const auto& words : bare_runs) {
    SCOPED_TRACE(words.empty() ? "" : words[0]);
    ScratchDir dir;
    MakeGame(dir.path());
    const RunResult result = RunIn(dir.path(), words);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, kBareRunWarning);
    EXPECT_EQ(result.out.find("vaultrax:"), std::string::npos) << result.out;
    if (words != std::vector<std::string>{"--quiet"}) {
      EXPECT_NE(result.out.find("No money"), std::string::npos) << result.out;
    }
  }
  // One DOS option, or a parameter file, and the configuration is read.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"/LOG"}, {"@PARMS.TXT"}}) {
    ScratchDir dir;
    MakeGame(dir.path());
    WriteFile(dir / "PARMS.TXT", "");
    const RunResult result = RunIn(dir.path(), words);
    EXPECT_EQ(result.err, "") << words[0];
  }
}

// Comment lines take no slot: the 20th option after them still counts.
TEST(OptionMistakeTest, CommentLinesTakeNoSlot) {
  ScratchDir dir;
  MakeGame(dir.path());
  std::string file = "# the nightly robbery of game 1\r\n;\r\n";
  for (int i = 0; i < 18; ++i) file += "/DAY:1234567\r\n";
  file += "   ; the log, please\r\n/ODDS:100\r\n/LOG\r\n#/TAKE:100\r\n";
  WriteFile(dir / "PARMS.TXT", file);
  const RunResult result = RunIn(dir.path(), {"@PARMS.TXT"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Taking 31,250 credits from Captain Orla Vance"), std::string::npos) << result.out;
  EXPECT_TRUE(FileExists(dir / "VLTRAX.LOG"));
}

}  // namespace
}  // namespace vaultrax::testing
