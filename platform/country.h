// The country conventions of the machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vaultrax::platform {

struct CountryInfoRecord {
  std::uint16_t date_format = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  std::string decimal_separator = ".";
  std::string date_separator = "-";
  std::string time_separator = ":";
  // Upper case of a code from 128 to 255; null when the system has no
  // mapping of its own and the built-in code page 437 table stands.
  std::uint8_t (*upper_case)(std::uint8_t code) = nullptr;
};

CountryInfoRecord QueryCountryInfo();

// One row of the country tables of MS-DOS 4.0's COUNTRY.SYS, the ones a
// board set with COUNTRY=nnn in CONFIG.SYS stamped its texts by.
struct DosCountry {
  int code;
  const char* name;
  std::uint16_t date_format;
  char date_separator;
  char time_separator;
  char decimal_separator;
};

std::span<const DosCountry> DosCountries();
// False when DOS knew no country of that code.
bool DosCountryInfo(int code, CountryInfoRecord& country);

}  // namespace vaultrax::platform
