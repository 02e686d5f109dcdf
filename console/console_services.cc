#include "console/console_services.h"

#include <array>

#include "platform/process.h"
#include "platform/signals.h"

namespace vaultrax {

namespace {

using CaseTable = std::array<std::uint8_t, 256>;

// Code page 437: a..z and the 25 accented small letters of the upper half.
// A country named by an option keeps this table: a DOS country's own case
// map differs only above 127, and the program upper-cases nothing there
// (only the ASCII am/pm of the news time goes through it), so each country
// gets the code page 437 letters whatever its code.
constexpr CaseTable BuiltInUpperCaseTable() {
  CaseTable table{};
  for (int code = 0; code < 256; ++code) {
    table[code] = static_cast<std::uint8_t>(code);
  }
  for (int code = 'a'; code <= 'z'; ++code) {
    table[code] = static_cast<std::uint8_t>(code - 'a' + 'A');
  }
  constexpr std::uint8_t kLetters[][2] = {
      {129, 154}, {130, 144}, {131, 65},  {133, 65},  {160, 65},
      {132, 142}, {134, 143}, {135, 128}, {136, 69},  {137, 69},
      {138, 69},  {139, 73},  {140, 73},  {141, 73},  {161, 73},
      {145, 146}, {147, 79},  {149, 79},  {162, 79},  {148, 153},
      {150, 85},  {151, 85},  {163, 85},  {152, 89},  {164, 165},
  };
  for (const auto& letter : kLetters) table[letter[0]] = letter[1];
  return table;
}

constexpr CaseTable kBuiltInUpperCase = BuiltInUpperCaseTable();

CaseTable upper_case_table = kBuiltInUpperCase;

platform::CountryInfoRecord& CountryRecord() {
  static platform::CountryInfoRecord record;
  return record;
}

}  // namespace

void ConsoleServicesInitFrom(const platform::CountryInfoRecord& country) {
  CountryRecord() = country;
  upper_case_table = kBuiltInUpperCase;
  if (country.upper_case != nullptr) {
    for (int code = 128; code < 256; ++code) {
      upper_case_table[code] = country.upper_case(static_cast<std::uint8_t>(code));
    }
  }
}

void ConsoleServicesInit() {
  platform::IgnoreBreakSignals();
  ConsoleServicesInitFrom(platform::QueryCountryInfo());
  platform::AtProcessEnd(ConsoleServicesExit);
}

void ConsoleServicesExit() { platform::RestoreBreakSignals(); }

void UseCountry(const platform::CountryInfoRecord& country) {
  const auto upper_case = CountryRecord().upper_case;
  CountryRecord() = country;
  CountryRecord().upper_case = upper_case;
}

const platform::CountryInfoRecord& CountryInfo() { return CountryRecord(); }

std::uint8_t CountryUpperCase(std::uint8_t code) { return upper_case_table[code]; }

std::string CountryUpperCaseText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = static_cast<char>(CountryUpperCase(static_cast<std::uint8_t>(c)));
  }
  return upper;
}

}  // namespace vaultrax
