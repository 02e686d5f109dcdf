/*
 * Spots option values that are read as something other than they seem to say, and builds one line
 * of text with the value as read, the reason, the outcome and what to write instead. Of the two
 * entry points at the end, one picks a reader by key and the other looks for an = inside the key.
 * Nothing is printed or stored here; an empty string means there is nothing to say. Letters and
 * keys are matched in capitals only, so both have to arrive in upper case, while `given` is quoted
 * as it stands.
 */
#include "options/value_readings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr int kMostPercent = 100;
constexpr std::string_view kWriteAPercent = "write a number from 0 to 100";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

std::string Option(std::string_view key, std::string_view value) {
  std::string option = "/";
  option.append(key).append(":").append(value);
  return option;
}

// The character a reader stops at, as the operator would name it.
std::string Shown(char c) {
  // A blank or a byte outside printable ASCII would be hard to see in the message, so it is
  // spelled out: a tab becomes "byte 0x09".
  if (c == ' ') return "blank";
  // Where char is signed, a byte from 0x80 up would be negative and index kHex out of bounds
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < ' ' || byte >= 0x7F) {
    constexpr const char* kHex = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
  }
  return std::string(1, c);
}

// Any key but TAKE gets the robbery wording, so only ODDS and TAKE may be passed.
std::string PercentOutcome(std::string_view key, int percent) {
  const std::string number = std::to_string(percent);
  if (key == "TAKE") {
    if (percent == 0) return "no credits are taken";
    if (percent == kMostPercent) return "every balance is taken whole";
    return number + " % of each balance is taken";
  }
  if (percent == 0) return "the robbery never succeeds";
  if (percent == kMostPercent) return "the robbery always succeeds";
  return "the robbery succeeds " + number + " times in 100";
}

// ODDS and TAKE: the low eight bits of the number, at most 100; anything
// but a whole number is 0.
std::string PercentWarning(std::string_view given, std::string_view key, std::string_view value) {
  // An empty or all-blank value gives npos, and min turns it into size(), so that substr yields an
  // empty view instead of throwing.
  const std::size_t first = std::min(value.find_first_not_of(' '), value.size());
  const std::string_view number = value.substr(first);
  std::int32_t parsed = 0;
  if (ParseInteger(number, parsed)) {
    // The low eight bits of 0 to 255 are the number itself, so no line is made.
    if (parsed >= 0 && parsed <= 255) return {};
    // Going through unsigned gives negative numbers their two's complement bits: 300 keeps 44, 256
    // keeps 0, and -1 keeps 255, which the cap then brings down to 100.
    const int low = static_cast<int>(static_cast<std::uint32_t>(parsed) & 0xFFu);
    const int read = std::min(low, kMostPercent);
    std::string why = "the DOS program keeps the number's low eight bits, " + std::to_string(low);
    if (low > kMostPercent) why += ", and takes at most 100";
    return std::string(given) + " is read as " + Option(key, std::to_string(read)) + " (" + why +
           "): " + PercentOutcome(key, read) + "; " + std::string(kWriteAPercent);
  }
  // From here on the value counts as 0 and the rest only finds out why. One sign is stepped over,
  // so digits_end == sign means that no digit follows, as in "-" or "ABC".
  const std::size_t sign = !number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;
  std::size_t digits_end = sign;
  while (digits_end < number.size() && IsDigit(number[digits_end])) ++digits_end;
  std::string why;
  std::string advice(kWriteAPercent);
  if (number.empty()) {
    why = "no number is given";
  } else if (digits_end == sign) {
    why = "no number";
  } else if (digits_end == number.size()) {
    why = "the number is too large for the DOS program";
  } else {
    why = "the DOS program stops at the " + Shown(number[digits_end]);
    const std::string_view digits = number.substr(sign, digits_end - sign);
    // Digits before the stray character become the advice when they are unsigned and at most 100:
    // "10%" suggests 10, while "150%" and "-5%" keep the general advice. The length is tested
    // first because std::stoi throws on a number too large for int.
    if (sign == 0 && digits.size() <= 3 && std::stoi(std::string(digits)) <= kMostPercent) {
      advice = "write " + Option(key, std::to_string(std::stoi(std::string(digits))));
    }
  }
  return std::string(given) + " is read as " + Option(key, "0") + " (" + why + "): " + PercentOutcome(key, 0) +
         "; " + advice;
}

constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// Same order as kWeekdays, so in both an index plus one is the day's digit.
constexpr std::array<std::string_view, 7> kUpperWeekdays = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                           "THURSDAY", "FRIDAY", "SATURDAY"};

// The weekday an English name or its first three letters or more name
// (TUES and THURS too), 1 to 7, or 0.
int WeekdayNamed(std::string_view word) {
  // Without this minimum an empty word would match Sunday and T would match Tuesday; three letters
  // tell all seven names apart.
  if (word.size() < 3) return 0;
  for (std::size_t day = 0; day < kUpperWeekdays.size(); ++day) {
    // The day's name has to begin with the word, not the reverse: THURS gives 5, TUESDAYS gives 0.
    if (kUpperWeekdays[day].starts_with(word)) return static_cast<int>(day + 1);
  }
  return 0;
}

// Slot 0 goes unused so that a day's digit is its index. Three days read "Sunday, Monday and
// Friday"; none gives an empty string, which DayWarning replaces with its own words.
std::string DaysText(const std::array<bool, 8>& named) {
  std::vector<std::string> names;
  for (int day = 1; day <= 7; ++day) {
    if (named[static_cast<std::size_t>(day)]) names.emplace_back(kWeekdays[static_cast<std::size_t>(day - 1)]);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Digits come out ascending and once each, whatever was typed: 5,2,5 gives "25".
std::string Digits(const std::array<bool, 8>& days) {
  std::string digits;
  for (int day = 1; day <= 7; ++day) {
    if (days[static_cast<std::size_t>(day)]) digits += static_cast<char>('0' + day);
  }
  return digits;
}

// DAY: each digit 1 to 7 names a weekday and an R anywhere asks for a
// daily chance; nothing else counts.
std::string DayWarning(std::string_view given, std::string_view value) {
  // `named` holds the days as they are read, `meant` those the operator seems to want; the line
  // reports the first and advises the second. `chance` and `chance_meant` split the R in the same
  // way.
  std::array<bool, 8> named{};
  std::array<bool, 8> meant{};
  bool chance = false;
  bool chance_meant = false;
  bool stray_digit = false;
  bool stray_letters = false;
  bool range = false;
  // The step is left to the body: a run of letters is consumed whole, any other character singly.
  for (std::size_t at = 0; at < value.size();) {
    const char c = value[at];
    if (IsLetter(c)) {
      std::size_t end = at;
      while (end < value.size() && IsLetter(value[end])) ++end;
      const std::string_view word = value.substr(at, end - at);
      // An R inside a word counts too: FRIDAY is read as /DAY:R, while `meant` gets day 6 and the
      // advice is /DAY:6.
      chance = chance || word.find('R') != std::string_view::npos;
      if (word == "R" || word == "RANDOM") {
        chance_meant = true;
      } else {
        stray_letters = true;
        if (const int day = WeekdayNamed(word); day != 0) meant[static_cast<std::size_t>(day)] = true;
      }
      at = end;
      continue;
    }
    if (IsDigit(c)) {
      const int day = c - '0';
      if (day >= 1 && day <= 7) {
        named[static_cast<std::size_t>(day)] = meant[static_cast<std::size_t>(day)] = true;
        // 1-7 names two days, not seven.
        if (at + 2 < value.size() && value[at + 1] == '-' && IsDigit(value[at + 2])) {
          const int last = value[at + 2] - '0';
          // 1-2 names the same days either way, so a range needs a day in between. The loop then
          // goes on at the dash and reads the last digit itself, so 2-5 puts only 2 and 5 in
          // `named` but 2, 3, 4 and 5 in `meant`.
          if (last > day + 1 && last <= 7) {
            range = true;
            for (int inside = day; inside <= last; ++inside) meant[static_cast<std::size_t>(inside)] = true;
          }
        }
      } else {
        // /DAY:0 alone is the usual way to say "no day"; beside others a 0
        // is cron's Sunday.
        stray_digit = stray_digit || day != 0 || value.find_first_not_of('0') != std::string_view::npos;
      }
    }
    ++at;
  }
  // Commas, blanks and other signs set no flag, so 2,5 ends here without a line, as do R and
  // RANDOM.
  if (!stray_digit && !stray_letters && !range) return {};

  std::string why;
  if (range) {
    why = "each digit names one day: the - makes no range";
  } else {
    why = "only the digits 1 to 7 name days";
    if (chance && !chance_meant) why += ", and an R anywhere asks for a daily chance";
  }
  const std::string days = DaysText(named);
  std::string outcome;
  if (chance) {
    outcome = (days.empty() ? "no weekday" : days) + ", and a 50 % chance every day";
  } else {
    outcome = days.empty() ? "no robbery day, Friday included" : days + " only";
  }
  // 1-5 is read as /DAY:15 and advised as /DAY:12345. Where nothing was recognised, as for 9, only
  // the general rule is left to give.
  const std::string meant_days = Digits(meant) + (chance_meant ? "R" : "");
  const std::string advice = meant_days.empty() ? "write the days as digits, 1 Sunday to 7 Saturday"
                                                : "write " + Option("DAY", meant_days);
  return std::string(given) + " is read as " + Option("DAY", Digits(named) + (chance ? "R" : "")) + " (" + why +
         "): " + outcome + "; " + advice;
}

}  // namespace

std::string ValueReadingWarning(std::string_view given, std::string_view key, std::string_view value) {
  if (key == "ODDS" || key == "TAKE") return PercentWarning(given, key, value);
  if (key == "DAY") return DayWarning(given, value);
  return {};
}

std::string EqualsSignWarning(std::string_view given, std::string_view key, bool path_given) {
  const std::size_t equals = key.find('=');
  if (equals == std::string_view::npos) return {};
  // Only the part before the first = is compared: TAKE=10 is known by TAKE, while FOO=1 gets no
  // line.
  const std::string_view known = key.substr(0, equals);
  if (known != "DP" && known != "DAY" && known != "ODDS" && known != "TAKE" && known != "LOG") return {};
  std::string written(given);
  // `given` must contain an = just as `key` does, or the index would be npos. Only the first is
  // replaced, so a later = in a path survives.
  written[written.find('=')] = ':';
  std::string line = std::string(given) + " is read as the unknown option /" + std::string(key) +
                     " and ignored (a value follows a colon, not =)";
  if (known == "DP" && !path_given) line += ": the game's files are looked for in the current directory";
  return line + "; write " + written;
}

}  // namespace vaultrax
