/*
 * Prints the banner, help and version screens from fixed tables of lines, written in order through
 * the platform's screen calls. ShowBanner returns to its caller, while the two help screens and
 * the version screen end the process with the normal exit code, so nothing placed after a call to
 * them runs. Text colour is state shared by all the output: each setting holds until the next one,
 * which makes the order of the calls matter.
 */
#include "driver/banner.h"

#include <string>

#include "platform/exit_codes.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

// The horizontal line of code page 437, held as a single byte, so the rule's length in bytes is
// also its width on the screen.
constexpr char kRuleCharacter = '\xC4';
// Fixed, not measured from the text: the longer of the two lines between the rules has 55
// characters. A longer title would stick out past the rule unless this grows too.
constexpr std::size_t kRuleLength = 61;

// The game's own screen, but for /TAKE's default: the original said 35, the
// share taken without /TAKE has always been 25.
constexpr const char* kHelpText[] = {
    "Optional command line parameters:",
    "",
    "  /DP:xxxx Allows you to set the path to the TradeWars data files.",
    "  /DAY:xx  Specifies the Day to attempt a robbery.  1=Sunday, 2=Monday,",
    "           3=Tuesday, 4=Wednesday, 5=Thursday, 6=Friday, 7=Saturday.",
    "  /ODDS:xx Specifies the percent chance that a robbery will be successful.",
    "           Range - 1 - 100, Default = 35.",
    "  /TAKE:xx Specifies the percentage of money that will be deducted from each",
    "           users bank balance.  Range = 1 - 100, Default = 25.",
    "  /LOG     Causes all Bank Robbery actions to be written to a log file.",
    "  /@xxxxx  Specifies all parameters are stored in parameter file xxxx.",
    "           See documentation for details.",
};

// What --help shows before the game's own screen, as GNU programs begin.
constexpr const char* kUsageText[] = {
    "Usage: vaultrax [/DP:PATH] [/DAY:D] [/ODDS:N] [/TAKE:N] [/LOG] [OPTION]...",
    "  or:  vaultrax @FILE [OPTION]...",
    "  or:  vaultrax /? | --help | --version",
    "Runs one night of a BBS door game: on a robbery day the bank may be robbed.",
    "",
};

// What --help adds: the options a Linux hand looks for first, and where
// a fault is reported (the package's Maintainer and Homepage).
constexpr const char* kTwoDashHelpText[] = {
    "",
    "  --help         Shows this screen.",
    "  --version      Shows the program's name and version.",
    "  --dry-run      Reports the whole night but writes no file; -n, /DRY-RUN,",
    "                 /DRYRUN, /DRY_RUN, /DRY RUN and every such spelling too.",
    "  --quiet        Prints no banner and no progress lines; errors still show.",
    "  --recover      Puts right a night that was stopped, and does nothing else.",
    "  --apply-named  Sets the figures an undo named, and does nothing else.",
    "  --once-a-day   Refuses a second robbery of the game on one day (exit 75).",
    "  --nights[=N]   Shows the last N nights (10) instead of a night; with",
    "                 --json as one JSON document.",
    "  --country=CODE[,date-order=N][,date-separator=X][,time-separator=X]",
    "                 Dates and times as DOS set to COUNTRY=CODE wrote them:",
    "                 1 (the default), 44, 49, 46, 81, 972 and the rest of",
    "                 vaultrax(6); X is one character or the word blank.",
    "                 /COUNTRY:CODE is the same, in a parameter file too; the",
    "                 command line's wins.",
    "",
    "See vaultrax(6) for everything else.",
    "Report bugs to: devel@vaultrax.org",
    "vaultrax home page: <https://vaultrax.org/>",
};

// As LICENSE says it.
constexpr const char* kCopyrightText[] = {
    "Copyright (c) 2026 The VAULTRAX authors",
    "License MIT: <https://opensource.org/licenses/MIT>",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
};

// Sets its own colour because ShowBanner, which can run just before it, leaves light green behind.
void WriteHelpText() {
  platform::SetTextColor(platform::kLightGrey);
  for (const char* line : kHelpText) platform::WriteLine(line);
}

// Draws in whatever colour the caller has set. The parentheses matter: with braces the string
// would hold two characters, the length taken as a character code and the rule character, instead
// of 61 repeats.
void WriteRule() { platform::WriteLine(std::string(kRuleLength, kRuleCharacter)); }

}  // namespace

void ShowBanner() {
  platform::SetTextColor(platform::kCyan);
  WriteRule();
  platform::SetTextColor(platform::kYellow);
  // kVersionText begins with its own two spaces, so no gap is added between title and version.
  platform::WriteLine(std::string(kProgramTitle) + kVersionText);
  platform::SetTextColor(platform::kGreen);
  platform::WriteLine(kSeriesLine);
  platform::SetTextColor(platform::kCyan);
  WriteRule();
  // Set for the output that follows the banner, as the line written next is empty. A report line
  // with kKeepColour that comes next would show in this colour.
  platform::SetTextColor(platform::kLightGreen);
  platform::WriteLine("");
}

// Prints the game's own parameter screen alone, with neither banner nor usage lines; a caller that
// wants the banner above it has to show it first.
void ShowHelpScreen() {
  WriteHelpText();
  platform::StopProcess(kExitNormal);
}

void ShowHelpAlone() {
  // Both colours are set here, so the usage lines do not depend on an earlier screen having chosen
  // them.
  platform::SetTextBackground(platform::kBlack);
  platform::SetTextColor(platform::kLightGrey);
  for (const char* line : kUsageText) platform::WriteLine(line);
  ShowBanner();
  // Also turns the colour back to light grey after the banner, which the option lines below rely
  // on, as they set none themselves.
  WriteHelpText();
  for (const char* line : kTwoDashHelpText) platform::WriteLine(line);
  platform::StopProcess(kExitNormal);
}

// Sets no colour and shows no banner, so the program's name and version stand alone on the first
// line, where a script can pick them up.
void ShowVersion() {
  platform::WriteLine(std::string("vaultrax ") + VAULTRAX_VERSION);
  // Names the add-on version from the banner's own constants, so a change to them shows in both
  // places.
  platform::WriteLine(std::string("follows ") + kProgramTitle + kVersionText);
  for (const char* line : kCopyrightText) platform::WriteLine(line);
  platform::StopProcess(kExitNormal);
}

}  // namespace vaultrax
