#include "platform/dice.h"

#include <gtest/gtest.h>
#include <time.h>

#include <array>

#include "platform/clock.h"

namespace vaultrax::platform {
namespace {

TEST(DiceTest, RollsEveryWholeNumberFromOneToAHundred) {
  SeedDice();
  std::array<int, 101> counts{};
  for (int i = 0; i < 20000; ++i) {
    const int roll = RollDice();
    ASSERT_GE(roll, 1);
    ASSERT_LE(roll, 100);
    ++counts[roll];
  }
  for (int value = 1; value <= 100; ++value) EXPECT_GT(counts[value], 0) << value;
}

TEST(ClockTest, ReadsTheLocalCalendarDate) {
  const time_t before = ::time(nullptr);
  const LocalDateTime now = ReadLocalDateTime();
  tm expected{};
  ::localtime_r(&before, &expected);
  // The two reads may straddle midnight only in theory; the fields are
  // checked for their offsets, not for the exact instant.
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  EXPECT_EQ(now.day, expected.tm_mday);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
}

}  // namespace
}  // namespace vaultrax::platform
