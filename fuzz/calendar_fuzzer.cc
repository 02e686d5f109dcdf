// The calendar on arbitrary texts and day numbers in each date order: no
// fault on any input, the display texts within their capacity, a valid time
// stamped in eleven characters, and dates of 1901 to 2100 that survive the
// trip to text and back.
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar.h"
#include "fuzz/fuzz_support.h"
#include "platform/country.h"
#include "text/text_format.h"

namespace {

using vaultrax::fuzz::InputReader;

// The last two can pass for a piece of the hour: a stamp keeps its shape
// only with the others.
constexpr std::string_view kSeparators = ":.-/,h 0";
constexpr std::string_view kPlainSeparators = ":.-/,h";

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string TwoDigitsOf(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint8_t order = input.Byte() % 3;
  const std::uint8_t separators = input.Byte();
  vaultrax::platform::CountryInfoRecord country;
  country.date_format = order;
  const char decimal_separator = kSeparators[separators % kSeparators.size()];
  country.decimal_separator = std::string(1, decimal_separator);
  country.date_separator = std::string(1, kSeparators[(separators / 8) % kSeparators.size()]);
  const std::uint8_t flags = input.Byte();
  const char time_separator = kSeparators[((separators >> 6) | ((flags >> 7) << 2)) % kSeparators.size()];
  country.time_separator = std::string(1, time_separator);
  vaultrax::CalendarInitFrom(country);
  const auto day_number = static_cast<std::int32_t>(input.Uint32() % 21999999) - 10999999;
  const auto game_day = static_cast<std::int16_t>(input.Uint16());
  const std::string text = input.CountedText();
  const std::string rest = input.Rest();

  // Arbitrary texts: no fault, display texts within their capacity.
  for (const std::string& t : {text, rest}) {
    vaultrax::DateToDayNumber(t);
    FUZZ_CHECK(vaultrax::FormatTimeText(t, flags).size() <= 14);
    FUZZ_CHECK(vaultrax::FormatTimeText(t, 55).size() <= 14);
    FUZZ_CHECK(vaultrax::FormatDateText(t).size() <= 14);
  }

  // A valid compact time text: the stamp form is 11 characters, the 12-hour
  // hour blank-padded, then the minutes, the seconds and " am" or " pm".
  if (text.size() == 8 && IsDigits(text) && vaultrax::TextToInt(text.substr(0, 2)) < 24 &&
      kPlainSeparators.find(time_separator) != std::string_view::npos &&
      kPlainSeparators.find(decimal_separator) != std::string_view::npos) {
    const int hour = vaultrax::TextToInt(text.substr(0, 2));
    const int shown = hour > 12 ? hour - 12 : hour;
    const std::string stamp = vaultrax::FormatTimeText(text, 55);
    FUZZ_CHECK(stamp.size() == 11);
    FUZZ_CHECK(stamp == (shown < 10 ? " " + std::to_string(shown) : TwoDigitsOf(shown)) + time_separator +
                            text.substr(2, 2) + time_separator + text.substr(4, 2) +
                            (hour < 12 ? " am" : " pm"));
  }

  // Day numbers within the range the calendar works in.
  const std::string date = vaultrax::DayNumberToDateText(day_number);
  FUZZ_CHECK(date.size() == 8);
  vaultrax::DateToDayNumber(date);
  FUZZ_CHECK(vaultrax::FormatDateText(date).size() == 10);
  vaultrax::DayOfWeek(day_number);

  // From February 1901 to 31 December 2100 days and dates match one to one.
  // Not earlier: after the gap that follows 1900 the day numbers of early
  // January 1901 come out one day on (693976 is 2 January).
  const std::string first_text = order == 0 ? "02011901" : order == 1 ? "01021901" : "19010201";
  const std::string last_text = order == 0 ? "12312100" : order == 1 ? "31122100" : "21001231";
  const std::int32_t first = vaultrax::DateToDayNumber(first_text);
  const std::int32_t last = vaultrax::DateToDayNumber(last_text);
  FUZZ_CHECK(vaultrax::DayNumberToDateText(first) == first_text);
  FUZZ_CHECK(vaultrax::DayNumberToDateText(last) == last_text);
  const std::int32_t modern = first + static_cast<std::int32_t>(static_cast<std::uint32_t>(day_number + 10999999) %
                                                                 static_cast<std::uint32_t>(last - first + 1));
  const std::string modern_text = vaultrax::DayNumberToDateText(modern);
  FUZZ_CHECK(IsDigits(modern_text));
  FUZZ_CHECK(vaultrax::DateToDayNumber(modern_text) == modern);
  FUZZ_CHECK(vaultrax::DayNumberToDateText(modern + 1) != modern_text);
  const std::int16_t weekday = vaultrax::DayOfWeek(modern);
  FUZZ_CHECK(weekday >= 1 && weekday <= 7);
  FUZZ_CHECK(vaultrax::DayOfWeek(modern + 1) == weekday % 7 + 1);

  FUZZ_CHECK(vaultrax::ShortGameDate(game_day).size() == 8);
  return 0;
}
