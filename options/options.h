// The option list: 20 key and value slots filled once at start-up from the
// command line or from a parameter file named with "@".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/country.h"

namespace vaultrax {

inline constexpr std::size_t kOptionSlots = 20;
inline constexpr std::size_t kOptionTextCapacity = 40;
// DP keeps its whole value, as does the name after "@": a game's path on
// Linux is often longer than 40 characters, and a cut one can name another
// game. A parameter-file line is read up to this length; only a DP line
// keeps more than 255 characters of it.
inline constexpr std::size_t kLongestParameterLine = 65536;

// Fills the option list from the platform's command line.
void OptionsInit();
// The same from the given command-line words, for tests.
void OptionsInitFrom(const std::vector<std::string>& words);
// True when an argument named a parameter file and its lines were stored.
bool LoadParameterFile(const std::vector<std::string>& words);

std::string UpperCaseText(std::string_view text);
// Slot number 1 to 20 of the first slot whose key equals the upper-cased
// key, or 0.
int FindOption(std::string_view key);
bool OptionGiven(std::string_view key);
std::string OptionValue(std::string_view key);
// The same in the case it was given: the letters of a DP value differ from
// OptionValue's in case alone; any other value is OptionValue's.
std::string OptionTypedValue(std::string_view key);
std::uint8_t OptionNumber(std::string_view key);

// True when a help option is given: "?", "H" or "HELP".
bool HelpAsked();

// The options of two leading dashes, in any case, on the command line or as
// lines of a parameter file. They take no slot, so adding one never moves a
// DOS option out of the 20; any other "--" word ends the run with kExitUsage.
// --help and --version on the command line leave the parameter file unread.
bool LongHelpAsked();
bool VersionAsked();
// True when --dry-run is given, or any key that reads as DRY-RUN once its
// dashes of any kind, underscores, dots, blanks and a value are set aside
// (-dry-run, /DRYRUN, /DRY_RUN, the words /DRY RUN, a parameter-file
// line), which takes no slot either: the night is the real one, but nothing
// is written.
bool DryRunAsked();
// True when --quiet is given: the console shows what went wrong, not how
// the night went.
bool QuietAsked();
// True when --recover is given: a stopped night is put right, and nothing
// else is done.
bool RecoverAsked();
// True when --apply-named is given: the run applies the figures an undo
// named and robs nobody.
bool ApplyNamedAsked();
// True when --once-a-day is given: a second robbery of the game on one
// local day is refused.
bool OnceADayAsked();
// The number of nights --nights asked to be shown (10 without a number,
// or --nights=N, --nights N), in place of a night; with --json as JSON.
std::optional<std::size_t> NightsAsked();
bool JsonAsked();

// True when the command line holds no argument besides the two-dash ones
// (and the dry-run and COUNTRY keys, which take no slot).
bool CommandLineEmpty();

// The country given with --country=CODE or COUNTRY:CODE, the command line's
// before the parameter file's; none when neither was given.
std::optional<platform::CountryInfoRecord> CountryAsked();

// What the operator should hear about the options, one line each, for
// standard error (without the program's name): a run with no DOS option,
// and each unknown key with the nearest known one.
std::vector<std::string> OptionWarnings();

}  // namespace vaultrax
