// How a mistyped or reformatted option word is read: the forms of the dry
// run, and the known key nearest to one the program does not know.
#pragma once

#include <string>
#include <string_view>

namespace vaultrax {

// The key with its value (from the first "=" or ":") set aside, and every
// dash of any kind (ASCII, the Unicode dashes and minus signs in UTF-8, the
// dashes of the DOS and Windows code pages), underscore, dot, slash and
// blank dropped, upper-cased: "\u2013dry-run", "/DRY_RUN" and "/DRYRUN." all
// read DRYRUN.
std::string BareKeyForm(std::string_view text);
// DRYRUN, or N: -n, /N.
bool ReadsAsDryRun(std::string_view text);

// The key, as its slot holds it, when a lookup may ask for it.
bool IsKnownKey(std::string_view key);
// The known option nearest to an unknown key, written as it is given
// ("/LOG", "--quiet"), or empty when none is close.
std::string NearestKnownOption(std::string_view key);

}  // namespace vaultrax
