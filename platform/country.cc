/*
 * Answers country queries from a fixed table, searched row by row for the code. The machine itself
 * is not asked: QueryCountryInfo gives the record's defaults.
 */
#include "platform/country.h"

#include <array>

namespace vaultrax::platform {
namespace {

// The number after the name is the date format and the characters are the date, time and decimal
// separators: code 49 writes day.month.year, hours.minutes and a decimal comma. A new row needs
// the array size raised with it; a size too large would leave rows of code 0 with a null name.
constexpr std::array<DosCountry, 23> kDosCountries = {{
    {1, "United States", 0, '-', ':', '.'},
    {2, "Canada (French)", 2, '-', ':', ','},
    {3, "Latin America", 1, '/', ':', '.'},
    {31, "Netherlands", 1, '-', ':', ','},
    {32, "Belgium", 1, '/', ':', ','},
    {33, "France", 1, '/', ':', ','},
    {34, "Spain", 1, '/', ':', ','},
    {39, "Italy", 1, '/', ':', ','},
    {41, "Switzerland", 1, '.', '.', '.'},
    {44, "United Kingdom", 1, '-', ':', '.'},
    {45, "Denmark", 1, '-', '.', ','},
    {46, "Sweden", 2, '-', '.', ','},
    {47, "Norway", 1, '.', '.', ','},
    {49, "Germany", 1, '.', '.', ','},
    {61, "International English", 1, '-', ':', '.'},
    {81, "Japan", 2, '-', ':', '.'},
    {82, "Korea", 2, '-', ':', '.'},
    {86, "China (PRC)", 2, '-', ':', '.'},
    {88, "Taiwan", 0, '-', ':', '.'},
    {351, "Portugal", 1, '/', ':', ','},
    {358, "Finland", 1, '.', '.', ','},
    {785, "Arab states", 1, '/', ':', ','},
    {972, "Israel", 1, ' ', ':', '.'},
}};

}  // namespace

// Linux has no country service of the DOS kind, and the program reads no
// environment variable, so the machine is the DOS default country unless
// an option names another.
CountryInfoRecord QueryCountryInfo() { return CountryInfoRecord{}; }

std::span<const DosCountry> DosCountries() { return kDosCountries; }

bool DosCountryInfo(int code, CountryInfoRecord& country) {
  for (const DosCountry& row : kDosCountries) {
    if (row.code != code) continue;
    // Starting from the defaults also sets upper_case to null, whatever the caller's record held.
    // An unknown code never gets here and leaves the record untouched.
    country = CountryInfoRecord{};
    country.date_format = row.date_format;
    country.date_separator = std::string(1, row.date_separator);
    country.time_separator = std::string(1, row.time_separator);
    country.decimal_separator = std::string(1, row.decimal_separator);
    return true;
  }
  return false;
}

}  // namespace vaultrax::platform
