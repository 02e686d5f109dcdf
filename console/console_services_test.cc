#include "console/console_services.h"

#include <signal.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/country.h"

namespace vaultrax {
namespace {

// Every test leaves the built-in table behind.
class ConsoleServicesTest : public ::testing::Test {
 protected:
  void TearDown() override { ConsoleServicesInitFrom(platform::CountryInfoRecord{}); }
};

TEST_F(ConsoleServicesTest, BuiltInTable) {
  struct Case {
    int code;
    int upper;
  };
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
  EXPECT_EQ(changed_upper_half, 25);
}

TEST_F(ConsoleServicesTest, UpperCaseText) {
  EXPECT_EQ(CountryUpperCaseText(" 2:05:09 pm"), " 2:05:09 PM");
  EXPECT_EQ(CountryUpperCaseText(""), "");
  EXPECT_EQ(CountryUpperCaseText("\x84\xA0\x80!"), "\x8E" "A\x80!");
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(CountryUpperCaseText(with_nul), std::string("A\0B", 3));
}

std::uint8_t MapEverythingToX(std::uint8_t) { return 'X'; }

TEST_F(ConsoleServicesTest, SystemMappingReplacesUpperHalfOnly) {
  platform::CountryInfoRecord country;
  country.upper_case = MapEverythingToX;
  ConsoleServicesInitFrom(country);
  EXPECT_EQ(CountryUpperCase(127), 127);
  EXPECT_EQ(CountryUpperCase('a'), 'A');
  EXPECT_EQ(CountryUpperCase(128), 'X');
  EXPECT_EQ(CountryUpperCase(255), 'X');

  ConsoleServicesInitFrom(platform::CountryInfoRecord{});
  EXPECT_EQ(CountryUpperCase(132), 142);
  EXPECT_EQ(CountryUpperCase(255), 255);
}

TEST_F(ConsoleServicesTest, InitTakesCountryAndIgnoresBreakUntilExit) {
  // The runner may have started us with the break signal already ignored.
  struct sigaction inherited {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGINT, &default_action, &inherited), 0);

  // Another country first, so that the machine's, the US conventions, must replace it.
  platform::CountryInfoRecord other;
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
  ASSERT_EQ(sigaction(SIGINT, nullptr, &during), 0);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  EXPECT_EQ(CountryInfo().date_format, 0);
  EXPECT_EQ(CountryInfo().date_separator, "-");
  EXPECT_EQ(CountryInfo().time_separator, ":");
  EXPECT_EQ(CountryInfo().decimal_separator, ".");
  EXPECT_EQ(CountryUpperCase(132), 142);

  ConsoleServicesExit();
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  sigaction(SIGINT, &inherited, nullptr);
}

}  // namespace
}  // namespace vaultrax
