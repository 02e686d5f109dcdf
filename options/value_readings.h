// Values the night reads otherwise than they look: the DOS program's way of
// reading them stands, and these lines say so on standard error.
#pragma once

#include <string>
#include <string_view>

namespace vaultrax {

// The line (without the program's name) for a DAY, ODDS or TAKE option read
// otherwise than it looks, such as "/TAKE:10% is read as /TAKE:0 (the DOS
// program stops at the %): no credits are taken; write /TAKE:10"; empty
// when it reads as it looks or the key is another. `given` is the option as
// typed, `value` its slot's value.
std::string ValueReadingWarning(std::string_view given, std::string_view key, std::string_view value);

// The line for a known key written with "=" where its colon belongs
// (/DP=/srv/bbs/tw), which makes it an unknown key; empty for any other
// key. `path_given` tells whether a DP option stands elsewhere.
std::string EqualsSignWarning(std::string_view given, std::string_view key, bool path_given);

}  // namespace vaultrax
