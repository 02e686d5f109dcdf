// The banner every run opens with, and the help screen.
#pragma once

namespace vaultrax {

inline constexpr const char* kProgramTitle = "THE VAULTRAX";
inline constexpr const char* kVersionText = "  v1.7. (Wide Beta 6 Compatible)";
inline constexpr const char* kSeriesLine = "Part of the STARKIT Series of TradeWars 2002 v2 add-ons";

// Leaves the text colour light green.
void ShowBanner();
// Prints the help text and ends the process with exit code 0.
[[noreturn]] void ShowHelpScreen();
// --help: the usage lines, the banner and the help text as "?" shows them,
// then the options of two dashes, where the rest is told and where faults
// are reported, with no screen cleared and no file opened; exit code 0.
[[noreturn]] void ShowHelpAlone();
// --version: "vaultrax " and the program's version on one line, then the
// version of the game's add-on that it follows, as the banner names it,
// then the copyright and the licence; exit code 0.
[[noreturn]] void ShowVersion();

}  // namespace vaultrax
