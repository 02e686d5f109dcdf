#include "platform/country.h"

namespace vaultrax::platform {

// Linux has no country service of the DOS kind, and the program reads no
// environment variable, so the machine is always the DOS default country.
CountryInfoRecord QueryCountryInfo() { return CountryInfoRecord{}; }

}  // namespace vaultrax::platform
