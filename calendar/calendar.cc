/*
 * Converts between compact eight-digit date texts, day numbers and calendar dates, and formats
 * dates and times with the country's separators. CalendarInitFrom fills the shared settings, from
 * which the parsing and formatting functions take positions and separators, so it has to run
 * before dates in a country's own order are handled. A day number goes through DayNumberToDate to
 * a compact text, and from there through FormatDateText to the display form. Time stamps are
 * formatted once for a clock second and kept in stamp_memo, which StampTimeNow reads and Restamp
 * refills.
 */
#include "calendar/calendar.h"

#include <cstddef>

#include "console/console_services.h"
#include "text/text_format.h"

namespace vaultrax {

namespace {

constexpr std::size_t kDateCapacity = 10;
// The longest time text, HH:MM:SS.CC with its suffix, fills this exactly: 11 characters and 3 for
// " am" or " pm".
constexpr std::size_t kDisplayCapacity = 14;

struct CalendarSettings {
  std::uint8_t date_order = 0;
  // 1-based positions of the pieces of a compact date text.
  std::size_t day_position = 3;
  std::size_t month_position = 1;
  std::size_t year_position = 5;
  // Empty until CalendarInitFrom has run; before that a six-character date gains no century in
  // DateToDayNumber.
  std::string century_digits;
  char date_separator = '-';
  char time_separator = ':';
  char decimal_separator = '.';
};

CalendarSettings settings;

using calendar_detail::stamp_memo;
using calendar_detail::StampMemo;

// Up to length characters from the 1-based position; short or empty where
// the text ends first.
std::string Piece(std::string_view text, std::size_t position, std::size_t length) {
  if (position < 1 || position > text.size()) return {};
  return std::string(text.substr(position - 1, length));
}

// Writes the leading characters of piece, at most width of them, over text
// from the 1-based position, never past the end of text.
void PutPiece(std::string& text, std::size_t position, std::string_view piece,
              std::size_t width) {
  for (std::size_t i = 0; i < width && i < piece.size(); ++i) {
    const std::size_t at = position - 1 + i;
    if (at >= text.size()) return;
    text[at] = piece[i];
  }
}

void BlanksToZeros(std::string& text) {
  for (char& c : text) {
    if (c == ' ') c = '0';
  }
}

// Relies on IntToText putting its padding before the digits: " 5" becomes "05" here, while "5 "
// would become "50".
std::string DateTextOf(std::int32_t day, std::int32_t month, std::int32_t year) {
  std::string text(8, ' ');
  PutPiece(text, settings.day_position, IntToText(day, 2), 2);
  PutPiece(text, settings.month_position, IntToText(month, 2), 2);
  PutPiece(text, settings.year_position, IntToText(year, 4), 4);
  BlanksToZeros(text);
  return text;
}

// The clock's fields are 0 to 99.
void AppendTwoDigits(std::string& text, int value) {
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

// A separator text's first character; a country that gives none keeps the
// character already in use.
char FirstCharacter(const std::string& separator, char fallback) {
  return separator.empty() ? fallback : separator[0];
}

bool IsLeap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 > 0) || year % 400 == 0;
}

// Offset so that 1 January of year 1 is day 1: -30 here, 30 from MonthBase(1), plus the day. 1461
// / 4 is 365.25 days a year, which the division spreads as steps of 365 or 366: 738870 for 2024,
// 739236 for 2025.
std::int64_t YearBase(std::int64_t year) { return (1461 * year - 1581) / 4; }

// Gives 30, 61, 91, 122 for January to April: true month lengths except for February, which counts
// as 30 days. Both conversions correct for its one or two surplus days from March on.
std::int64_t MonthBase(std::int64_t month) { return (3057 * month) / 100; }

}  // namespace

void CalendarInitFrom(const platform::CountryInfoRecord& country) {
  stamp_memo = StampMemo{};  // the separators may change
  settings.date_order = static_cast<std::uint8_t>(country.date_format & 0xFF);
  switch (settings.date_order) {
    case 1:
      settings.day_position = 1;
      settings.month_position = 3;
      settings.year_position = 5;
      break;
    case 2:
      settings.day_position = 7;
      settings.month_position = 5;
      settings.year_position = 1;
      break;
    default:
      // An order the calendar does not know reads as month-day-year.
      settings.day_position = 3;
      settings.month_position = 1;
      settings.year_position = 5;
      break;
  }
  // Has to follow the switch: today's text is laid out by the positions just set, and the century
  // is cut from it by the same year position. It then stays fixed until the next init.
  settings.century_digits = Piece(TodayDateText(), settings.year_position, 2);
  settings.decimal_separator =
      FirstCharacter(country.decimal_separator, settings.decimal_separator);
  settings.date_separator = FirstCharacter(country.date_separator, settings.date_separator);
  settings.time_separator = FirstCharacter(country.time_separator, settings.time_separator);
}

// Takes the record as it stands now, so ConsoleServicesInit and any UseCountry come first; a later
// UseCountry reaches these settings only through another call.
void CalendarInit() { CalendarInitFrom(CountryInfo()); }

bool IsLeapYear(std::int16_t year) { return IsLeap(year); }

std::int32_t DateToDayNumber(std::string_view date) {
  // Trailing blanks go before BlanksToZeros runs, or "031524  " would pass for an eight-digit
  // date. The trim stops at six characters, so blanks inside a short date still turn into zeros.
  std::string text(date.substr(0, kDateCapacity));
  while (text.size() > 6 && text.back() == ' ') text.pop_back();
  if (text.size() <= 6) {
    // With century "20", "031524" becomes "03152024" in month-day-year order, and "240315" becomes
    // "20240315" with the year first. A text that ends before the year's place gets the century at
    // its end.
    const std::size_t at = settings.year_position - 1;
    text.insert(at < text.size() ? at : text.size(), settings.century_digits);
  }
  BlanksToZeros(text);

  std::int64_t day = TextToInt(Piece(text, settings.day_position, 2));
  if (day == 0) day = 1;
  const std::int64_t month = TextToInt(Piece(text, settings.month_position, 2));
  const std::int64_t year = TextToInt(Piece(text, settings.year_position, 4));

  // 15 March 2024 gives 738870 + 91 + 15 = 738976, less 1 for February's surplus in a leap year:
  // 738975.
  std::int64_t n = YearBase(year) + MonthBase(month) + day;
  if (month > 2) {
    n -= 1;
    if (!IsLeap(year)) n -= 1;
  }
  return static_cast<std::int32_t>(n);
}

// Works the sum of DateToDayNumber backwards. For 738975 the year comes out as 2024 and r as 105;
// being past February, r grows by 1 to 106, which gives month 3 and day 106 - 91 = 15.
CalendarDate DayNumberToDate(std::int32_t n) {
  // The product is formed in 64 bits, as a large n times 100 does not fit in 32.
  std::int64_t year = (std::int64_t{100} * n) / 36526 + 1;
  std::int64_t r = n - YearBase(year);
  const std::int64_t k = IsLeap(year) ? 1 : 2;
  if (r > 91 - k) r += k;
  std::int64_t month = (100 * r) / 3057;
  const std::int64_t day = r - MonthBase(month);
  // The year estimate can be one short at a year's start. 1 January 2025 is 739267: the estimate
  // says 2024, r becomes 398 and the month 13, with day 398 - 397 = 1 already right.
  if (month > 12) {
    month = 1;
    year += 1;
  }
  return CalendarDate{static_cast<std::int16_t>(day), static_cast<std::int16_t>(month),
                      static_cast<std::int16_t>(year)};
}

std::string DayNumberToDateText(std::int32_t n) {
  const CalendarDate date = DayNumberToDate(n);
  return DateTextOf(date.day, date.month, date.year);
}

// Gives 1 for Sunday to 7 for Saturday, for n of 1 or more: 738975 gives 6, a Friday.
std::int16_t DayOfWeek(std::int32_t n) {
  return static_cast<std::int16_t>((std::int64_t{n} - 1) % 7 + 1);
}

std::string CompactDateText(const platform::LocalDateTime& moment) {
  return DateTextOf(moment.day, moment.month, moment.year);
}

std::string CompactTimeText(const platform::LocalDateTime& moment) {
  std::string text;
  for (const int field : {moment.hour, moment.minute, moment.second, moment.hundredths}) {
    AppendTwoDigits(text, field);
  }
  return text;
}

std::string TodayDateText() { return CompactDateText(platform::ReadLocalDateTime()); }

std::string NowTimeText() { return CompactTimeText(platform::ReadLocalDateTime()); }

// Expects the eight-digit form in the current order. A shorter text loses digits but keeps both
// separators: "0315" gives "03-15-" with dashes.
std::string FormatDateText(std::string_view date) {
  const std::string_view text = date.substr(0, kDisplayCapacity);
  const char sep = settings.date_separator;
  if (settings.year_position == 1) {
    return Piece(text, 1, 4) + sep + Piece(text, 5, 2) + sep + Piece(text, 7, 2);
  }
  return Piece(text, 1, 2) + sep + Piece(text, 3, 2) + sep + Piece(text, 5, 4);
}

std::string FormatTimeText(std::string_view time, std::uint8_t flags) {
  const std::string_view text = time.substr(0, kDisplayCapacity);
  std::int32_t hour = TextToInt(Piece(text, 1, 2));
  // Chosen from the 24-hour value, so it has to come before the conversion below: 13 must give pm,
  // though it is shown as 1.
  const char* suffix = hour < 12 ? " am" : " pm";
  // 13 % 13 + 1 is 1 and 23 % 13 + 1 is 11; hours up to 12 pass unchanged.
  if ((flags & kTimeTwelveHour) != 0 && hour > 12) hour = hour % 13 + 1;

  // Cutting once at the end keeps what cutting after every piece would.
  std::string result;
  const auto append_piece = [&](char separator, std::size_t position) {
    result += separator;
    result += Piece(text, position, 2);
  };
  if ((flags & kTimeHours) != 0) result += IntToText(hour, 2);
  if ((flags & kTimeMinutes) != 0) append_piece(settings.time_separator, 3);
  if ((flags & kTimeSeconds) != 0) append_piece(settings.time_separator, 5);
  if ((flags & kTimeHundredths) != 0) append_piece(settings.decimal_separator, 7);
  if ((flags & kTimeAmPm) != 0) result += suffix;
  result = CutText(result, kDisplayCapacity);

  // Without the hours the first piece brings its separator along: minutes and seconds alone give
  // ":15:09", cut here to "15:09".
  if (!result.empty() &&
      (result[0] == settings.time_separator || result[0] == settings.decimal_separator)) {
    result.erase(0, 1);
  }
  return result;
}

std::string StampTimeAt(const platform::LocalDateTime& moment) {
  return FormatTimeText(CompactTimeText(moment), kTimeHours | kTimeMinutes | kTimeSeconds |
                                                    kTimeAmPm | kTimeTwelveHour);
}

std::string StampTime() { return std::string(StampTimeView()); }

std::string_view StampTimeView() { return StampTimeNow().text; }

namespace calendar_detail {

StampMemo stamp_memo;

// The returned view points into the memo's text, so the memo is filled first, and the next call
// overwrites what earlier views showed. Callers that keep a text longer need the copy StampTime
// makes.
TimeStamp Restamp(std::int64_t clock_second) {
  stamp_memo.text = StampTimeAt(platform::ReadLocalDateTime());
  stamp_memo.clock_second = clock_second;
  stamp_memo.valid = true;
  return {clock_second, stamp_memo.text};
}

}  // namespace calendar_detail

// Drops the century by skipping characters 7 and 8 of the display text. In month-day-year order
// with dashes, game day 366 is day 1, "01-01-0001", and comes out as "01-01-01".
std::string ShortGameDate(std::int16_t game_day) {
  const auto day = static_cast<std::int16_t>(game_day - 365);
  const std::string d = FormatDateText(DayNumberToDateText(day));
  return Piece(d, 1, 6) + Piece(d, 9, 2);
}

}  // namespace vaultrax
