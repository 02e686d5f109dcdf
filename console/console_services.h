// Console services: the break keys, the country conventions and upper case
// through the country's table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/country.h"

namespace vaultrax {

// Break keys made harmless, CountryInfo fetched, the upper-case table
// completed, ConsoleServicesExit registered for every process end.
void ConsoleServicesInit();
void ConsoleServicesExit();
// The country record taken and the table completed from a given record,
// without touching the break keys or the process end; for tests.
void ConsoleServicesInitFrom(const platform::CountryInfoRecord& country);

const platform::CountryInfoRecord& CountryInfo();
// The country an option named, in place of the machine's: its date order
// and separators; the upper-case table stays as it is.
void UseCountry(const platform::CountryInfoRecord& country);

std::uint8_t CountryUpperCase(std::uint8_t code);
std::string CountryUpperCaseText(std::string_view text);

}  // namespace vaultrax
