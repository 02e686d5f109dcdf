/*
 * Checks the calendar functions against fixed tables, the chrono calendar and the machine's clock.
 * The fixture selects month-day-year order before each test; tests that need other conventions
 * switch them through UseCountry. That choice is shared state which the calendar functions read,
 * so it must be in place before they are called. Some expected values depart from the real
 * calendar, such as the day number skipped after 1900, and a change to the date arithmetic has to
 * reproduce them.
 */
#include "calendar/calendar.h"

#include <time.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/country.h"

namespace vaultrax {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override { UseCountry(0); }

  // A call that names just the order also puts back the default separators, so nothing from an
  // earlier switch in the same test lingers.
  static void UseCountry(std::uint16_t date_format, const char* date_separator = "-",
                         const char* time_separator = ":",
                         const char* decimal_separator = ".") {
    platform::CountryInfoRecord country;
    country.date_format = date_format;
    country.date_separator = date_separator;
    country.time_separator = time_separator;
    country.decimal_separator = decimal_separator;
    CalendarInitFrom(country);
  }

  // The century the calendar takes from the clock at start-up.
  static std::string Century() {
    // Dividing by 100 keeps the leading digits of the year: 2024 gives "20".
    return std::to_string(platform::ReadLocalDateTime().year / 100);
  }
};

TEST_F(CalendarTest, DayNumbersOfKnownDates) {
  struct Case {
    const char* date;
    std::int32_t day_number;
  };
  // Read as month, day, year: 01052024 is 5 January 2024, four days after 738901. The numbering
  // jumps over 693975, as 31 December 1900 is 693974 and 1 January 1901 is 693976.
  const Case cases[] = {
      {"01010001", 1},      {"01012024", 738901}, {"01052024", 738905},
      {"12311999", 730134}, {"02292000", 730194}, {"03012000", 730195},
      {"12311900", 693974}, {"01011901", 693976}, {"12310100", 36524},
  };
  for (const Case& c : cases) EXPECT_EQ(DateToDayNumber(c.date), c.day_number) << c.date;
}

TEST_F(CalendarTest, DatesOfDayNumbersAcrossCenturyGaps) {
  struct Case {
    std::int32_t day_number;
    int day, month, year;
  };
  // A number that no date produces still converts back: 693975 gives 1 January 1901, and 693976,
  // that date's own number, gives 2 January. In year 101 both 36525 and 36526 give 1 January.
  const Case cases[] = {
      {1, 1, 1, 1},           {36524, 31, 12, 100},   {36525, 1, 1, 101},
      {36526, 1, 1, 101},     {693974, 31, 12, 1900}, {693975, 1, 1, 1901},
      {693976, 2, 1, 1901},   {730194, 29, 2, 2000},  {730195, 1, 3, 2000},
      {35635, 25, 7, 98},
  };
  for (const Case& c : cases) {
    const CalendarDate date = DayNumberToDate(c.day_number);
    EXPECT_EQ(date.day, c.day) << c.day_number;
    EXPECT_EQ(date.month, c.month) << c.day_number;
    EXPECT_EQ(date.year, c.year) << c.day_number;
  }
}

TEST_F(CalendarTest, WeekdaysIncludingDaysBelowOne) {
  struct Case {
    std::int32_t day_number;
    int weekday;
  };
  // Sunday is 1 and Saturday 7 for positive day numbers. The values below one fit (n - 1) % 7 + 1
  // with a remainder that truncates toward zero: -1 gives -2 + 1 = -1, so the result can leave the
  // range 1 to 7.
  const Case cases[] = {{1, 1},      {0, 0},      {-6, 1},      {-1, -1},
                        {738901, 2}, {738905, 6}, {730134, 6}};
  for (const Case& c : cases) EXPECT_EQ(DayOfWeek(c.day_number), c.weekday) << c.day_number;
}

TEST_F(CalendarTest, LeapYears) {
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  // Divisibility by 4 is not enough for a negative year, while -400 below still counts as a leap
  // year.
  EXPECT_FALSE(IsLeapYear(-4));
  EXPECT_TRUE(IsLeapYear(-400));
}

// Day numbers against an independent calendar wherever the two must agree.
// Back from a day number, the first 18 days of 1901 come out one day late:
// the year is estimated as 1900, whose missing leap day shifts the month.
TEST_F(CalendarTest, AgreesWithGregorianCalendarFrom1901To2100) {
  using namespace std::chrono;
  const sys_days first = year{1901} / January / 1;
  const sys_days last = year{2100} / December / 31;
  // Ties the two calendars together at one date, so every later day must keep the same distance.
  // Starting in 1901 stays clear of the number skipped after 1900, which would change the offset
  // by one.
  const std::int32_t offset = DateToDayNumber("01011901") - first.time_since_epoch().count();
  for (sys_days d = first; d <= last; d += days{1}) {
    const year_month_day ymd{d};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
    char text[32];
    // The text follows order 0 from SetUp: month, day, then a four-digit year.
    std::snprintf(text, sizeof text, "%02d%02d%04d", m, dd, y);

    const std::int32_t n = DateToDayNumber(text);
    // ASSERT stops at the first wrong day; a shifted formula would otherwise report up to some
    // 73,000 of them.
    ASSERT_EQ(n, d.time_since_epoch().count() + offset) << text;
    const bool one_day_late = y == 1901 && m == 1 && dd <= 18;
    const CalendarDate date = DayNumberToDate(n);
    ASSERT_EQ(date.day, one_day_late ? dd + 1 : dd) << text;
    ASSERT_EQ(date.month, m) << text;
    ASSERT_EQ(date.year, y) << text;
    // The text is built from the converted date, so on the late days it cannot match the text that
    // went in.
    if (!one_day_late) {
      ASSERT_EQ(DayNumberToDateText(n), text);
    }
    // The chrono encoding counts Sunday as 0, the calendar as 1.
    ASSERT_EQ(DayOfWeek(n), static_cast<int>(weekday{d}.c_encoding()) + 1) << text;
  }
}

TEST_F(CalendarTest, ShortAndBlankDateTexts) {
  const std::string century = Century();
  struct Case {
    std::string date;
    std::string same_as;
  };
  // Six digits get the current century put before the year, trailing blanks are dropped, and a
  // blank inside a piece reads as zero. In the 1225 row the century lands where the year belongs,
  // so the year is 20; that row expects a clock in the 2000s.
  const Case cases[] = {
      {"010524", "0105" + century + "24"},
      {"01052024  ", "01052024"},
      {"        ", "0001" + century + "00"},
      {"1225", "12250020"},  // the century digits become the year
      {"12 52024", "12052024"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToDayNumber(c.date), DateToDayNumber(c.same_as)) << '"' << c.date << '"';
  }
  // An absolute number, since the comparisons above would also pass if both sides were wrong
  // alike.
  EXPECT_EQ(DateToDayNumber("01052024  "), 738905);
  // Day 00 reads as day 1, month 0 enters the formula as it stands.
  EXPECT_EQ(DateToDayNumber("0000" + century + "00"), DateToDayNumber("0001" + century + "00"));
  // Month 0 falls 30 days before January: 1 January 2000 is 730135, and 730135 - 30 = 730105.
  EXPECT_EQ(DateToDayNumber("00012000"), 730105);
}

TEST_F(CalendarTest, DateOrdersPlaceThePieces) {
  constexpr std::int32_t kChristmas2024 = 739260;
  struct Case {
    std::uint16_t date_format;
    const char* separator;
    const char* compact;
    const char* display;
    const char* short_game_date;  // of game day 730, day 365
  };
  // The short date matches the ten-character display text without its seventh and eighth
  // characters. 12-31-0001 becomes 12-31-01, but with the year first 0001/12/31 loses a month
  // digit and a separator and becomes 0001/131.
  const Case cases[] = {
      {0, "-", "12252024", "12-25-2024", "12-31-01"},
      {1, ".", "25122024", "25.12.2024", "31.12.01"},
      {2, "/", "20241225", "2024/12/25", "0001/131"},
      {0x0101, "-", "25122024", "25-12-2024", "31-12-01"},  // only the low byte counts
      {7, "-", "12252024", "12-25-2024", "12-31-01"},       // unknown order reads as 0
  };
  for (const Case& c : cases) {
    UseCountry(c.date_format, c.separator);
    // Names the date order in a failure of any of the four checks below.
    SCOPED_TRACE(c.date_format);
    EXPECT_EQ(DayNumberToDateText(kChristmas2024), c.compact);
    EXPECT_EQ(DateToDayNumber(c.compact), kChristmas2024);
    EXPECT_EQ(FormatDateText(c.compact), c.display);
    EXPECT_EQ(ShortGameDate(730), c.short_game_date);
  }

  // Day 00 reads as day 1 here too, though the day now comes first. The century goes before the
  // year wherever the order puts it: in the middle for day-month-year, in front for
  // year-month-day.
  UseCountry(1);
  EXPECT_EQ(DateToDayNumber("00122024"), DateToDayNumber("01122024"));
  EXPECT_EQ(DateToDayNumber("251224"), DateToDayNumber("2512" + Century() + "24"));
  UseCountry(2);
  EXPECT_EQ(DateToDayNumber("241225"), DateToDayNumber(Century() + "241225"));
}

TEST_F(CalendarTest, DayNumberToDateTextPadsSmallYears) {
  EXPECT_EQ(DayNumberToDateText(35635), "07250098");
  EXPECT_EQ(FormatDateText(DayNumberToDateText(35635)), "07-25-0098");
  EXPECT_EQ(DayNumberToDateText(1), "01010001");
}

TEST_F(CalendarTest, FormatDateTextOfShortAndLongTexts) {
  struct Case {
    std::uint16_t date_format;
    const char* date;
    const char* display;
  };
  // The text is cut by position: both separators appear even when pieces are missing, and digits
  // past the eighth are dropped. No century is added, so 122520 keeps its two-digit year.
  const Case cases[] = {
      {0, "", "--"},          {0, "1", "1--"},          {0, "1225", "12-25-"},
      {0, "122520", "12-25-20"}, {0, "1225202499999999", "12-25-2024"},
      {2, "2024", "2024--"},  {2, "202412", "2024-12-"}, {2, "2024122599", "2024-12-25"},
  };
  for (const Case& c : cases) {
    UseCountry(c.date_format);
    EXPECT_EQ(FormatDateText(c.date), c.display) << c.date_format << " " << c.date;
  }
}

TEST_F(CalendarTest, FormatTimeText) {
  struct Case {
    const char* time;
    std::uint8_t flags;
    const char* display;
  };
  // The flags are sums of the kTime bits: 55 is 1 + 2 + 4 + 16 + 32, the 12-hour clock with
  // seconds and am or pm, and 23 is the same without 32. Midnight shows as 0, not 12, and noon is
  // 12 pm. Missing digits leave their piece empty but keep the separators.
  const Case cases[] = {
      {"13050977", 55, " 1:05:09 pm"}, {"09300000", 55, " 9:30:00 am"},
      {"12000000", 55, "12:00:00 pm"}, {"00150000", 55, " 0:15:00 am"},
      {"23595999", 55, "11:59:59 pm"}, {"11595999", 55, "11:59:59 am"},
      {"13050977", 23, "13:05:09 pm"},  // no 12-hour clock
      {"13050977", 15, "13:05:09.77"}, {"13050977", 6, "05:09"},
      {"13050977", 8, "77"},           {"13050977", 16, " pm"},
      {"13050977", 0, ""},             {"", 55, " 0:: am"},
      {"0905", 55, " 9:05: am"},
  };
  for (const Case& c : cases) {
    // The int conversion prints the flags as a number; a uint8_t would go out as a character.
    EXPECT_EQ(FormatTimeText(c.time, c.flags), c.display)
        << c.time << " flags " << int{c.flags};
  }
}

TEST_F(CalendarTest, FormatTimeTextWithOtherSeparators) {
  UseCountry(1, ".", ".", ",");
  // The decimal separator stands before the hundredths when another piece precedes them; alone,
  // they carry none.
  EXPECT_EQ(FormatTimeText("13050977", 15), "13.05.09,77");
  EXPECT_EQ(FormatTimeText("13050977", 12), "09,77");
  EXPECT_EQ(FormatTimeText("13050977", 8), "77");
  EXPECT_EQ(FormatTimeText("13050977", 55), " 1.05.09 pm");
}

TEST_F(CalendarTest, ShortGameDateWrapsInSixteenBits) {
  // Game day 0 is day -365, where the pieces come out negative.
  EXPECT_EQ(ShortGameDate(0), "-1--3-01");
  EXPECT_EQ(ShortGameDate(365), "00-30-01");
  // -32768 - 365 wraps to day 32403, 18 September of year 89.
  EXPECT_EQ(ShortGameDate(-32768), "09-18-89");
  // The full text shows that the year is 89 itself, not 1989, which the two-digit form above
  // cannot tell apart.
  EXPECT_EQ(DayNumberToDateText(32403), "09180089");
}

TEST_F(CalendarTest, TextsOfAMoment) {
  // One-digit fields show the padding: compact texts fill with zeros, while the stamp's hour fills
  // with a blank.
  const platform::LocalDateTime afternoon{.year = 2024, .month = 7, .day = 5, .hour = 14,
                                          .minute = 5, .second = 9, .hundredths = 3};
  EXPECT_EQ(CompactTimeText(afternoon), "14050903");
  EXPECT_EQ(StampTimeAt(afternoon), " 2:05:09 pm");
  EXPECT_EQ(StampTimeAt(platform::LocalDateTime{.year = 2024, .month = 1, .day = 1}),
            " 0:00:00 am");

  // Indexed by the date order that the loop selects.
  const char* by_order[] = {"07052024", "05072024", "20240705"};
  for (std::uint16_t order = 0; order < 3; ++order) {
    UseCountry(order);
    EXPECT_EQ(CompactDateText(afternoon), by_order[order]) << order;
  }
}

// The clock texts show the machine's local time, as the C library reads it.
TEST_F(CalendarTest, ClockTextsShowTheLocalTime) {
  // The expected texts are valid only if all three calls fall within one second, so a try that
  // crosses into the next is repeated.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The clock the program reads; time() may lag it by a tick.
    const auto now = [] {
      timespec t{};
      ::clock_gettime(CLOCK_REALTIME, &t);
      return t.tv_sec;
    };
    const time_t before = now();
    const std::string date = TodayDateText();
    const std::string time_text = NowTimeText();
    const std::string stamp = StampTime();
    if (now() != before) continue;  // the second turned over in between
    tm local{};
    ::localtime_r(&before, &local);
    char expected_date[16];
    std::strftime(expected_date, sizeof expected_date, "%m%d%Y", &local);
    char expected_time[16];
    std::strftime(expected_time, sizeof expected_time, "%H%M%S", &local);
    char expected_stamp[48];
    // Hours above 12 lose 12 and hour 0 stays 0, as in the table for FormatTimeText; 14 prints as
    // " 2".
    std::snprintf(expected_stamp, sizeof expected_stamp, "%2d:%02d:%02d %s",
                  local.tm_hour > 12 ? local.tm_hour - 12 : local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "am" : "pm");
    EXPECT_EQ(date, expected_date);
    // The hundredths cannot be foreseen, so just the digits down to the seconds are compared, and
    // the length covers the rest.
    EXPECT_EQ(time_text.substr(0, 6), expected_time);
    EXPECT_EQ(time_text.size(), 8u);
    EXPECT_EQ(stamp, expected_stamp);
    // The stamp follows the country's time separator.
    UseCountry(0, "-", ".");
    // Position 5 is the second separator in a text such as " 2:05:09 pm". Checking that one
    // character keeps the test independent of the time having moved on.
    EXPECT_EQ(StampTime()[5], '.') << StampTime();
    return;
  }
  FAIL() << "the clock never held still for a second";
}

}  // namespace
}  // namespace vaultrax
