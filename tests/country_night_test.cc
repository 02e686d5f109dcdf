// A board's own country on the real binary: one robbery night under a
// frozen clock, the dates and times of its messages, news and log heading
// byte for byte as a DOS set to that country wrote them; and the country
// options that end the run before any game file is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr const char* kFriday = "2026-12-25 14:05:09";

// The stamps of one country. The game day is 900, so every date is that of
// day 535: 19 June of year 2. The clock stands at 14:05:09.
struct Stamps {
  std::string time;       // messages and the log heading
  std::string news_time;  // the same, its am/pm in capitals
  std::string date;       // messages, the log heading and the second news line
  std::string news_date;  // the news records
};

std::string Message(std::uint16_t to, std::int16_t code, const std::string& text, const Stamps& stamps) {
  return MessageRecord(to, code, text, stamps.time, stamps.date);
}

std::string News(const std::string& text, const Stamps& stamps) {
  return NewsRecord(text, stamps.news_time, stamps.news_date);
}

std::string AllMessages(const Stamps& stamps) {
  const std::string sorry = "~cSorry, but we are not a member of the FDIC.";
  const std::string stolen = " Credits were stolen from your account at the Galactic Bank.";
  return Message(1, -4, "~231,250~c" + stolen, stamps) + Message(1, 0, sorry, stamps) +
         Message(2, -4, "~212,063~c" + stolen, stamps) + Message(2, 0, sorry, stamps) +
         Message(5, -4, "~2625,000~c" + stolen, stamps) + Message(5, 0, sorry, stamps) +
         Message(7, -4, "~2250~c" + stolen, stamps) + Message(7, 0, sorry, stamps);
}

std::string AllNews(const Stamps& stamps) {
  // The first line's time has its leading blank trimmed.
  return News("~cThe Galactic Bank at the Stardock was robbed by ~BVashtar Null~c at ~2" + stamps.time.substr(1),
              stamps) +
         News("~con ~2" + stamps.date + "~c.  A total of ~2668,563~c Credits were stolen.", stamps) +
         News("~cThe Federation Police would appreciate any assistance in bringing", stamps) +
         News("~BVashtar Null~c to justice.  Your reward will be any credits you recover!", stamps);
}

tools::GameSpec Demo() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  game.initial_game_day = 17;
  return game;
}

struct CountryCase {
  const char* title;
  std::vector<std::string> arguments;
  std::string parameter_file;  // PARMS.TXT when not empty
  Stamps stamps;
};

const std::vector<std::string> kNight = {"/DAY:1234567", "/ODDS:100", "/LOG"};

std::vector<std::string> Night(std::vector<std::string> more) {
  std::vector<std::string> words = kNight;
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(CountryNightTest, EveryStampInTheCountrysForm) {
  const Stamps united_states{" 2:05:09 pm", " 2:05:09 PM", "06-19-02", "06/19/02"};
  const Stamps united_kingdom{" 2:05:09 pm", " 2:05:09 PM", "19-06-02", "19/06/02"};
  const Stamps germany{" 2.05.09 pm", " 2.05.09 PM", "19.06.02", "19.06.02"};
  // Year, month and day: the four-digit year, the first digit of the month
  // and the day, as the DOS program's eight characters held them.
  const Stamps sweden{" 2.05.09 pm", " 2.05.09 PM", "0002-019", "0002/019"};
  const Stamps japan{" 2:05:09 pm", " 2:05:09 PM", "0002-019", "0002/019"};
  const Stamps israel{" 2:05:09 pm", " 2:05:09 PM", "19 06 02", "19 06 02"};
  const CountryCase cases[] = {
      {"no country", Night({}), "", united_states},
      {"1", Night({"--country=1"}), "", united_states},
      {"44", Night({"--country=44"}), "", united_kingdom},
      {"49", Night({"--country=49"}), "", germany},
      {"046, as CONFIG.SYS writes it", Night({"--COUNTRY=046"}), "", sweden},
      {"81", Night({"--country=81"}), "", japan},
      {"972", Night({"--country=972"}), "", israel},
      {"the DOS key", Night({"/country:49"}), "", germany},
      // As getopt_long takes it: the value a word of its own, in the middle too.
      {"49 as a word of its own", Night({"--country", "49"}), "", germany},
      {"a word of its own before the night", {"--country", "44", "/DAY:1234567", "/ODDS:100", "/LOG"}, "",
       united_kingdom},
      {"after a blank in a parameter file", {"@PARMS.TXT"}, "--country 49\r\n/DAY:1234567\r\n/ODDS:100\r\n/LOG\r\n",
       germany},
      {"49 with the colon of later DOS versions", Night({"--country=49,time-separator=:"}), "",
       {" 2:05:09 pm", " 2:05:09 PM", "19.06.02", "19.06.02"}},
      {"every field by hand", Night({"--country=1,date-order=1,Date-Separator=blank,time-separator=h"}), "",
       // The news time is upper-cased whole, as DOS did: its separator too.
       {" 2h05h09 pm", " 2H05H09 PM", "19 06 02", "19 06 02"}},
      {"a comma as separator", Night({"--country=1,date-separator=,,date-order=2"}), "",
       {" 2:05:09 pm", " 2:05:09 PM", "0002,019", "0002,019"}},
      {"in a parameter file", {"@PARMS.TXT"}, "/DAY:1234567\r\nCOUNTRY:44\r\n/ODDS:100\r\n/LOG\r\n",
       united_kingdom},
      {"the long form in a parameter file", {"@PARMS.TXT"},
       "--country=972\r\n/DAY:1234567\r\n/ODDS:100\r\n/LOG\r\n", israel},
      {"a blank by hand in a parameter file", {"@PARMS.TXT"},
       "/DAY:1234567\r\n/ODDS:100\r\n/LOG\r\n/COUNTRY:49,date-separator= ,time-separator=:\r\n",
       {" 2:05:09 pm", " 2:05:09 PM", "19 06 02", "19 06 02"}},
      {"the command line wins over the file", {"--country=49", "@PARMS.TXT", "COUNTRY:1"},
       "/DAY:1234567\r\nCOUNTRY:44\r\n/ODDS:100\r\n/LOG\r\n", germany},
      {"the first of two wins", Night({"--country=81", "/COUNTRY:44"}), "", japan},
  };
  for (const CountryCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), Demo(), error)) << error;
    if (!c.parameter_file.empty()) WriteFile(dir / "PARMS.TXT", c.parameter_file);
    RunOptions options;
    options.cwd = dir.path();
    options.fake_time = kFriday;
    const RunResult result = RunVaultrax(c.arguments, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir / "TWSMF.DAT"), AllMessages(c.stamps));
    EXPECT_EQ(ReadFile(dir / "TWOPENG.DAT"), AllNews(c.stamps));
    EXPECT_TRUE(ReadFile(dir / "VLTRAX.LOG").starts_with(c.stamps.time + " - " + c.stamps.date + "\r\n\r\n\xFE"))
        << ReadFile(dir / "VLTRAX.LOG");
  }
}

// Refused before anything of the game is opened, with the value named.
TEST(CountryNightTest, ABadCountryIsAUsageErrorNamingTheValue) {
  struct Case {
    std::vector<std::string> arguments;
    std::string parameter_file;
    std::string named;  // found in the one line on standard error
  };
  const Case cases[] = {
      // The codes listed, in the table's order.
      {{"/LOG", "--country=99"}, "", "unknown country code '99' (the codes are 1, 2, 3, 31, 32, 33, 34, 39, 41, 44, "
                                     "45, 46, 47, 49, 61, 81, 82, 86, 88, 351, 358, 785, 972)"},
      {{"--country", "DE"}, "", "--country DE: unknown country code 'DE' (the codes are 1, 2,"},
      {{"/LOG", "--country"}, "", "option '--country' requires an argument"},
      {{"@PARMS.TXT"}, "--country\r\n", "option '--country' requires an argument"},
      {{"--country="}, "", "unknown country code ''"},
      {{"--country=de"}, "", "unknown country code 'de'"},
      {{"/COUNTRY"}, "", "unknown country code ''"},
      {{"--country=49,date-separator=ab"}, "", "date-separator 'ab' is not one printable character"},
      {{"--country=49,time-separator="}, "", "time-separator '' is not one printable character"},
      {{"--country=49,time-separator=\xC3\xA9"}, "", "time-separator '\xC3\xA9' is not one printable character"},
      {{"--country=49,date-order=3"}, "", "date-order '3' is not 0, 1 or 2"},
      {{"--country=49,order=1"}, "", "unknown country field 'order'"},
      {{"--country=49,"}, "", "a country field is missing"},
      {{"@PARMS.TXT"}, "/LOG\r\nCOUNTRY:4 9\r\n", "unknown country code '4 9'"},
      {{"@PARMS.TXT"}, "COUNTRY:49,date-separator=\t,time-separator=:\r\n", "date-separator '\t' is not one printable character"},
      // A good one on the command line does not hide a bad one in the file.
      {{"--country=49", "@PARMS.TXT"}, "COUNTRY:7\r\n", "unknown country code '7'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ScratchDir dir;
    if (!c.parameter_file.empty()) WriteFile(dir / "PARMS.TXT", c.parameter_file);
    const std::string trace = dir / "trace";
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "/DP:" + dir.path());
    RunOptions options;
    options.cwd = dir.path();
    options.wrapper = {"strace", "-f", "-qq", "-e", "trace=%file", "-o", trace};
    const RunResult result = RunVaultrax(arguments, options);
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("vaultrax: ")) << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("; try 'vaultrax --help'.\n")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    const std::string calls = ReadFile(trace);
    ASSERT_FALSE(calls.empty()) << "strace wrote no trace";
    for (const char* name : {"TWCFIG", "ALIENS", "TWUSER", "TWSMF", "TWOPENG", "VLTRAX"}) {
      EXPECT_EQ(calls.find(name), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
