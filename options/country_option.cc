/*
 * Parses a country choice: a numeric code, then optional name=value fields after commas. The code
 * fills the whole country record from the platform's table, and the fields then replace single
 * entries in it. One position moves through the text, with TakeSeparator stepping it over each
 * value to the comma or the end. The first error stops the parse with a message for the user.
 */
#include "options/country_option.h"

#include <cstddef>

namespace vaultrax {
namespace {

// Five digits give at most 99,999, so the sum in ParseCountryChoice cannot overflow an int.
constexpr std::size_t kLongestCode = 5;  // COUNTRY=049 and its kind

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Plain ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

// One field's value from text[at]: the word "blank" (a command line cannot
// hold a blank) or one printable character, then a comma or the end. `at`
// is left past the value.
bool TakeSeparator(std::string_view text, std::size_t& at, char& separator) {
  constexpr std::string_view kBlankWord = "blank";
  const std::string_view rest = text.substr(at);
  // The word has to end at a comma or the end of the text: "blanks" is not taken here, and is then
  // refused below as more than one character.
  if (Lower(rest.substr(0, kBlankWord.size())) == kBlankWord &&
      (rest.size() == kBlankWord.size() || rest[kBlankWord.size()] == ',')) {
    separator = ' ';
    at += kBlankWord.size();
    return true;
  }
  // A comma is itself accepted as the character, as in "date-separator=,,time-separator=:". On
  // failure `at` has not moved.
  if (rest.empty() || !IsPrintable(rest[0])) return false;
  if (rest.size() > 1 && rest[1] != ',') return false;
  separator = rest[0];
  at += 1;
  return true;
}

// The value as given, up to the next comma that could end it.
std::string ValueNamed(std::string_view text, std::size_t at) {
  // The search starts one past the value's first character, so a value that begins with a comma is
  // not shown as empty.
  const std::size_t comma = text.find(',', at + 1);
  return std::string(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
}

}  // namespace

// On false, problem holds the message and country may already be changed by the code or by earlier
// fields, so it should not be used. A field given twice keeps its last value.
bool ParseCountryChoice(std::string_view text, platform::CountryInfoRecord& country, std::string& problem) {
  const std::size_t code_end = text.find(',');
  const std::string_view code_text = text.substr(0, code_end);
  int code = 0;
  bool digits = !code_text.empty() && code_text.size() <= kLongestCode;
  for (const char c : code_text) {
    // Once a character is no digit, digits stays false and the table is never asked; "049" gives
    // 49.
    digits = digits && c >= '0' && c <= '9';
    if (digits) code = code * 10 + (c - '0');
  }
  if (!digits || !platform::DosCountryInfo(code, country)) {
    problem = "unknown country code '" + std::string(code_text) + "' (the codes are";
    const char* separator = " ";
    for (const platform::DosCountry& known : platform::DosCountries()) {
      problem += separator + std::to_string(known.code);
      separator = ", ";
    }
    problem += ")";
    return false;
  }
  if (code_end == std::string_view::npos) return true;

  std::size_t at = code_end + 1;
  while (true) {
    // Reached when the text ends in a comma, as in "49,".
    if (at >= text.size()) {
      problem = "a country field is missing after the last ','";
      return false;
    }
    const std::size_t equals = text.find('=', at);
    const std::string name = Lower(text.substr(at, equals == std::string_view::npos ? equals : equals - at));
    // Names match in any case, but the message shows the field as typed. Without its own "=", a
    // field runs on to the next one: "49,foo,date-order=1" reports "foo,date-order".
    if (equals == std::string_view::npos ||
        (name != "date-order" && name != "date-separator" && name != "time-separator")) {
      problem = "unknown country field '" + std::string(text.substr(at, equals == std::string_view::npos
                                                                             ? equals : equals - at)) +
                "' (date-order, date-separator or time-separator)";
      return false;
    }
    at = equals + 1;
    // Kept because TakeSeparator moves `at` on success: for "date-order=7" the character is taken
    // and only then found out of range, and the message needs its start.
    const std::size_t value_at = at;
    char value = 0;
    // The order passes through the same reader, so "blank" arrives as a space and fails the range
    // test.
    if (!TakeSeparator(text, at, value) || (name == "date-order" && (value < '0' || value > '2'))) {
      problem = name + " '" + ValueNamed(text, value_at) + "' is not " +
                (name == "date-order" ? "0, 1 or 2" : "one printable character");
      return false;
    }
    if (name == "date-order") {
      country.date_format = static_cast<std::uint16_t>(value - '0');
    } else if (name == "date-separator") {
      country.date_separator = std::string(1, value);
    } else {
      country.time_separator = std::string(1, value);
    }
    // TakeSeparator leaves `at` either at the end or on a comma, so stepping over one character is
    // enough.
    if (at >= text.size()) return true;
    ++at;  // the comma
  }
}

}  // namespace vaultrax
