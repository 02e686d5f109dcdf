// The country a board's DOS was set to, as --country=CODE or COUNTRY:CODE
// names it: CODE a DOS country code, then, for a DOS version whose tables
// differed, any of ",date-order=N", ",date-separator=X" and
// ",time-separator=X" (X one printable character, or the word "blank").
#pragma once

#include <string>
#include <string_view>

#include "platform/country.h"

namespace vaultrax {

// False, with what is wrong and the value named in `problem`, when the code
// is no DOS country or a field is unknown or holds no single printable
// character.
bool ParseCountryChoice(std::string_view text, platform::CountryInfoRecord& country, std::string& problem);

}  // namespace vaultrax
