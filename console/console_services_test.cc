/*
 * Checks the upper-case table, the country record and the handling of the break signal. The table
 * and the record are shared by the whole process, so tests load them through
 * ConsoleServicesInitFrom or UseCountry and the fixture resets them afterwards. The difference
 * between the two calls matters here: the first rebuilds the upper half of the table, the second
 * changes the date order and separators and leaves the table alone.
 */
#include "console/console_services.h"

#include <signal.h>

#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/country.h"

namespace vaultrax {
namespace {

// Every test leaves the built-in table behind.
class ConsoleServicesTest : public ::testing::Test {
 protected:
  // An empty record brings no mapping function, so the built-in table is copied back without an
  // override; the country conventions return to their defaults with it.
  void TearDown() override { ConsoleServicesInitFrom(platform::CountryInfoRecord{}); }
};

TEST_F(ConsoleServicesTest, BuiltInTable) {
  struct Case {
    int code;
    int upper;
  };
  // Includes the neighbours of the letter ranges, such as '`' just before 'a' and '{' just after
  // 'z', and codes like 165 that are capitals already.
  const Case cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {':', ':'}, {' ', ' '},
      {'`', '`'}, {'{', '{'}, {0, 0},     {127, 127}, {128, 128}, {129, 154},
      {132, 142}, {135, 128}, {152, 89},  {160, 65},  {161, 73},  {163, 85},
      {164, 165}, {165, 165}, {166, 166}, {225, 225}, {255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountryUpperCase(static_cast<std::uint8_t>(c.code)), c.upper) << c.code;
  }
  int changed_upper_half = 0;
  for (int code = 128; code < 256; ++code) {
    if (CountryUpperCase(static_cast<std::uint8_t>(code)) != code) ++changed_upper_half;
  }
  // The samples above could miss a stray entry; the count shows that nothing beyond the 25 letter
  // pairs changes.
  EXPECT_EQ(changed_upper_half, 25);
}

// The code page 437 letters of the upper half, written out from the code
// page's chart, each small letter with its capital; a country named by an
// option keeps them.
TEST_F(ConsoleServicesTest, TheTwentyFiveLettersOfCodePage437StandForEveryCountry) {
  struct Letter {
    const char* small;
    int code;
    const char* capital;
    int upper;
  };
  const Letter letters[] = {
      {"\u00fc", 129, "\u00dc", 154}, {"\u00e9", 130, "\u00c9", 144}, {"\u00e2", 131, "A", 65},
      {"\u00e4", 132, "\u00c4", 142}, {"\u00e0", 133, "A", 65},      {"\u00e5", 134, "\u00c5", 143},
      {"\u00e7", 135, "\u00c7", 128}, {"\u00ea", 136, "E", 69},      {"\u00eb", 137, "E", 69},
      {"\u00e8", 138, "E", 69},      {"\u00ef", 139, "I", 73},      {"\u00ee", 140, "I", 73},
      {"\u00ec", 141, "I", 73},      {"\u00e6", 145, "\u00c6", 146}, {"\u00f4", 147, "O", 79},
      {"\u00f6", 148, "\u00d6", 153}, {"\u00f2", 149, "O", 79},      {"\u00fb", 150, "U", 85},
      {"\u00f9", 151, "U", 85},      {"\u00ff", 152, "Y", 89},      {"\u00e1", 160, "A", 65},
      {"\u00ed", 161, "I", 73},      {"\u00f3", 162, "O", 79},      {"\u00fa", 163, "U", 85},
      {"\u00f1", 164, "\u00d1", 165},
  };
  static_assert(std::size(letters) == 25);
  platform::CountryInfoRecord germany;
  // Without a filled record the second pass would say nothing about a named country, so the test
  // stops here on failure.
  ASSERT_TRUE(platform::DosCountryInfo(49, germany));
  // The first pass reads the built-in table, the second the table after UseCountry, which must
  // give the same letters.
  for (const bool with_country : {false, true}) {
    if (with_country) UseCountry(germany);
    for (const Letter& letter : letters) {
      EXPECT_EQ(CountryUpperCase(static_cast<std::uint8_t>(letter.code)), letter.upper)
          << letter.small << " to " << letter.capital << (with_country ? " in Germany" : "");
    }
  }
  // Proves that the switch took place; the letters alone would also pass if UseCountry did
  // nothing.
  EXPECT_EQ(CountryInfo().date_separator, ".");
}

TEST_F(ConsoleServicesTest, UpperCaseText) {
  EXPECT_EQ(CountryUpperCaseText(" 2:05:09 pm"), " 2:05:09 PM");
  EXPECT_EQ(CountryUpperCaseText(""), "");
  // The expected literal is split because a hex escape takes in every hex digit that follows, and
  // the A would become part of \x8E. Code 0x84 (132) becomes 0x8E (142), 0xA0 (160) becomes a
  // plain A, and 0x80 stays.
  EXPECT_EQ(CountryUpperCaseText("\x84\xA0\x80!"), "\x8E" "A\x80!");
  // The explicit length keeps the NUL and the b; from a plain literal the string would end after
  // the a.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(CountryUpperCaseText(with_nul), std::string("A\0B", 3));
}

// One answer for every code, so any entry filled from the country's mapping shows at once.
std::uint8_t MapEverythingToX(std::uint8_t) { return 'X'; }

TEST_F(ConsoleServicesTest, SystemMappingReplacesUpperHalfOnly) {
  platform::CountryInfoRecord country;
  country.upper_case = MapEverythingToX;
  ConsoleServicesInitFrom(country);
  // 127 and 128 mark the border: the lower half keeps the built-in letters whatever the mapping
  // returns.
  EXPECT_EQ(CountryUpperCase(127), 127);
  EXPECT_EQ(CountryUpperCase('a'), 'A');
  EXPECT_EQ(CountryUpperCase(128), 'X');
  EXPECT_EQ(CountryUpperCase(255), 'X');

  ConsoleServicesInitFrom(platform::CountryInfoRecord{});
  // Loading a record without a mapping starts again from the built-in table, so no X survives.
  EXPECT_EQ(CountryUpperCase(132), 142);
  EXPECT_EQ(CountryUpperCase(255), 255);
}

TEST_F(ConsoleServicesTest, InitTakesCountryAndIgnoresBreakUntilExit) {
  // The runner may have started us with the break signal already ignored.
  struct sigaction inherited {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // Starts from the default action, so that the check after ConsoleServicesExit has a known value
  // to find.
  ASSERT_EQ(sigaction(SIGINT, &default_action, &inherited), 0);

  // Another country first, so that the machine's, the US conventions, must replace it.
  platform::CountryInfoRecord other;
  // Each value differs from the one expected after ConsoleServicesInit, so a field left over would
  // be noticed.
  other.date_format = 2;
  other.date_separator = "/";
  other.time_separator = ".";
  other.decimal_separator = ",";
  other.upper_case = MapEverythingToX;
  ConsoleServicesInitFrom(other);
  EXPECT_EQ(CountryInfo().date_format, 2);
  EXPECT_EQ(CountryInfo().date_separator, "/");
  EXPECT_EQ(CountryInfo().time_separator, ".");
  EXPECT_EQ(CountryInfo().decimal_separator, ",");

  ConsoleServicesInit();
  struct sigaction during {};
  // A null new action makes sigaction report the current one without changing it.
  ASSERT_EQ(sigaction(SIGINT, nullptr, &during), 0);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  EXPECT_EQ(CountryInfo().date_format, 0);
  EXPECT_EQ(CountryInfo().date_separator, "-");
  EXPECT_EQ(CountryInfo().time_separator, ":");
  EXPECT_EQ(CountryInfo().decimal_separator, ".");
  // 142 instead of X shows that the mapping of the previous record is gone as well.
  EXPECT_EQ(CountryUpperCase(132), 142);

  // ConsoleServicesInit also registers this call for the end of the process; calling it directly
  // lets the test see the signal restored.
  ConsoleServicesExit();
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  // Hands the signal back as the runner had set it.
  sigaction(SIGINT, &inherited, nullptr);
}

}  // namespace
}  // namespace vaultrax
