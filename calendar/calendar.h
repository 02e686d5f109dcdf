// Calendar and clock: day numbers, weekdays, and date and time texts in the
// country's conventions. Dates travel as eight-digit compact texts in the
// country's date order, times as HHMMSSCC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/country.h"

namespace vaultrax {

struct CalendarDate {
  std::int16_t day = 0;
  std::int16_t month = 0;
  std::int16_t year = 0;
};

inline constexpr std::uint8_t kTimeHours = 1;
inline constexpr std::uint8_t kTimeMinutes = 2;
inline constexpr std::uint8_t kTimeSeconds = 4;
inline constexpr std::uint8_t kTimeHundredths = 8;
inline constexpr std::uint8_t kTimeAmPm = 16;
inline constexpr std::uint8_t kTimeTwelveHour = 32;

// Date order and separators from CountryInfo.
void CalendarInit();
// The same from a given record, for tests.
void CalendarInitFrom(const platform::CountryInfoRecord& country);

bool IsLeapYear(std::int16_t year);
std::int32_t DateToDayNumber(std::string_view date);
CalendarDate DayNumberToDate(std::int32_t n);
std::string DayNumberToDateText(std::int32_t n);
std::int16_t DayOfWeek(std::int32_t n);
std::string TodayDateText();
std::string NowTimeText();
std::string FormatDateText(std::string_view date);
std::string FormatTimeText(std::string_view time, std::uint8_t flags);

// The time of day in 12-hour form with seconds and " am" or " pm", eleven
// characters, read from the clock at each use.
std::string StampTime();
// The same, without a copy: valid until the next StampTime or StampTimeView.
std::string_view StampTimeView();
// StampTimeView with the clock's second it was read at: one who keeps a
// stamp knows it is still the text by the second alone, while the
// country's settings stay.
struct TimeStamp {
  std::int64_t clock_second;
  std::string_view text;
};

namespace calendar_detail {
// The text of the second last stamped; unset until the first stamp and
// whenever the country's settings change.
struct StampMemo {
  bool valid = false;
  std::int64_t clock_second = 0;
  std::string text;
};
extern StampMemo stamp_memo;
TimeStamp Restamp(std::int64_t clock_second);
}  // namespace calendar_detail

// Inline: the night stamps two messages a victim, nearly always in a
// second already stamped.
inline TimeStamp StampTimeNow() {
  const std::int64_t clock_second = platform::ReadClockSecond();
  const calendar_detail::StampMemo& memo = calendar_detail::stamp_memo;
  if (memo.valid && clock_second == memo.clock_second) [[likely]] return {clock_second, memo.text};
  return calendar_detail::Restamp(clock_second);
}
// The eight-character date of day game_day - 365 (16-bit arithmetic).
std::string ShortGameDate(std::int16_t game_day);

// The same texts for a given moment; TodayDateText, NowTimeText and
// StampTime apply them to the clock.
std::string CompactDateText(const platform::LocalDateTime& moment);
std::string CompactTimeText(const platform::LocalDateTime& moment);
std::string StampTimeAt(const platform::LocalDateTime& moment);

}  // namespace vaultrax
