#include "options/options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/country_option.h"
#include "options/option_words.h"
#include "options/value_readings.h"
#include "platform/command_line.h"
#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/standard_streams.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::size_t kParameterLineCapacity = 255;
// Where the packages put the commented option file to start from.
constexpr std::string_view kInstalledExample = "/etc/vaultrax/example.opt";
constexpr const char* kPathKey = "DP";

struct OptionSlot {
  std::string key;
  std::string value;
  std::string given;  // as typed, for what standard error says of it
  std::string typed;  // the value in the case it was given
};

// Index 0 is slot 1.
std::array<OptionSlot, kOptionSlots> OptionList;

struct LongOptions {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool quiet = false;
  bool recover = false;
  bool apply_named = false;
  bool once_a_day = false;
  std::optional<std::size_t> nights;
  bool json = false;
  bool command_line_empty = true;
  // The command line's country wins over the parameter file's; within
  // either, the first one given counts.
  std::optional<platform::CountryInfoRecord> command_line_country;
  std::optional<platform::CountryInfoRecord> file_country;
};
LongOptions long_options;
// Where a country option is being read from.
bool reading_parameter_file = false;

std::string UpperCaseLetters(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

struct SplitText {
  std::string_view key;
  std::string_view value;
};

SplitText SplitAtColon(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// The key as its slot holds it. Cut first, then drop the switch: "/" and 40
// letters keeps 39 of them.
std::string StoredKey(std::string_view key_text) {
  std::string key = CutText(UpperCaseText(key_text), kOptionTextCapacity);
  if (!key.empty() && (key.front() == '-' || key.front() == '/')) key.erase(0, 1);
  return key;
}

bool IsPathOption(std::string_view text) { return StoredKey(SplitAtColon(text).key) == kPathKey; }

// number counts from 1; texts beyond the 20th slot are dropped.
void StoreOption(std::size_t number, std::string_view text) {
  if (number < 1 || number > kOptionSlots) return;
  const SplitText split = SplitAtColon(text);
  OptionSlot& slot = OptionList[number - 1];
  slot.given = std::string(text);
  slot.key = StoredKey(split.key);
  slot.value = slot.key == kPathKey ? UpperCaseLetters(split.value)
                                    : CutText(UpperCaseText(split.value), kOptionTextCapacity);
  slot.typed = slot.key == kPathKey ? std::string(split.value) : slot.value;
}

// Two dashes, after any blanks: no DOS key a lookup asks for starts so.
bool IsLongOption(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first != std::string_view::npos && text.substr(first).starts_with("--");
}

// A bad country ends the run before any game file is opened: a board's
// dates in the wrong form would be written into every player's messages.
void TakeCountry(std::string_view value, std::string_view given) {
  platform::CountryInfoRecord country;
  std::string problem;
  if (!ParseCountryChoice(value, country, problem)) {
    platform::StopWithNotice(std::string(given) + ": " + problem + "; try 'vaultrax --help'.",
                             kExitUsage);
  }
  std::optional<platform::CountryInfoRecord>& chosen =
      reading_parameter_file ? long_options.file_country : long_options.command_line_country;
  if (!chosen) chosen = country;
}

// COUNTRY:CODE, the DOS form of --country: no command line of the game's own
// tools used the key, so it takes no slot.
bool IsCountryKey(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first != std::string_view::npos && StoredKey(SplitAtColon(text.substr(first)).key) == "COUNTRY";
}

void TakeCountryKey(std::string_view text) {
  const std::size_t colon = text.find(':');
  TakeCountry(colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1), text);
}

constexpr std::string_view kLongCountry = "--COUNTRY";

// The value of --country in a parameter-file line: after "=", or after
// blanks as getopt_long takes "--country 49".
bool TakeLongCountry(std::string_view text, std::string_view word) {
  if (!word.starts_with(kLongCountry) || word.size() == kLongCountry.size()) return false;
  const char next = word[kLongCountry.size()];
  if (next != '=' && next != ' ' && next != '\t') return false;
  std::string_view value = text.substr(text.find_first_not_of(' ') + kLongCountry.size() + 1);
  if (next != '=') value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  TakeCountry(value, text);
  return true;
}

constexpr std::size_t kDefaultNights = 10;

// Digits only, at least one night.
bool ParseNights(std::string_view text, std::size_t& nights) {
  std::int32_t parsed = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos || !ParseInteger(text, parsed) ||
      parsed < 1) {
    return false;
  }
  nights = static_cast<std::size_t>(parsed);
  return true;
}

// A table instead of a night: a parameter file that asked for one would
// leave the game unmaintained every night.
void TakeNightsOption(std::string_view text, std::string_view value, bool has_value) {
  if (reading_parameter_file) {
    platform::Diagnose(platform::Severity::kError,
                       std::string(text) + " belongs on the command line, not in a parameter file.");
    platform::StopProcess(kExitUsage);
  }
  std::size_t nights = kDefaultNights;
  if (has_value && !ParseNights(value, nights)) {
    platform::Diagnose(platform::Severity::kError, std::string(text) +
                                                       ": the number of nights must be a whole number from 1; try "
                                                       "'vaultrax --help'.");
    platform::StopProcess(kExitUsage);
  }
  long_options.nights = nights;
}

// Upper case too, as a parameter file written for DOS often is.
void TakeLongOption(std::string_view text) {
  const std::string word = UpperCaseLetters(text.substr(text.find_first_not_of(' ')));
  if (TakeLongCountry(text, word)) {
    return;
  } else if (word == kLongCountry) {
    platform::StopWithNotice("option '--country' requires an argument; try 'vaultrax --help'.", kExitUsage);
  } else if (word == "--HELP") {
    long_options.help = true;
  } else if (word == "--VERSION") {
    long_options.version = true;
  } else if (word == "--DRY-RUN") {
    long_options.dry_run = true;
  } else if (word == "--QUIET") {
    long_options.quiet = true;
  } else if (word == "--RECOVER") {
    long_options.recover = true;
  } else if (word == "--APPLY-NAMED") {
    long_options.apply_named = true;
  } else if (word == "--ONCE-A-DAY") {
    long_options.once_a_day = true;
  } else if (word == "--NIGHTS" || word.starts_with("--NIGHTS=")) {
    const std::size_t equals = word.find('=');
    TakeNightsOption(text, equals == std::string::npos ? std::string_view() : std::string_view(word).substr(equals + 1),
                     equals != std::string::npos);
  } else if (word == "--JSON") {
    if (reading_parameter_file) TakeNightsOption(text, {}, false);
    long_options.json = true;
  } else {
    platform::StopWithNotice("unrecognized option '" + std::string(text) + "'; try 'vaultrax --help'.",
                             kExitUsage);
  }
}

// A line or word that reads as DRY-RUN however it was typed or copied: as
// --dry-run is. No command line of the game's own tools ever used the key,
// and one mistyped dash must never rob every player for real.
bool IsDryRunKey(std::string_view text) { return ReadsAsDryRun(text); }

// Blanks, TABs and a CR left by an editor around a line change nothing.
std::string_view TrimmedLine(std::string_view line) {
  constexpr const char* kAround = " \t\r\v\f";
  const std::size_t first = line.find_first_not_of(kAround);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kAround) - first + 1);
}

bool IsCommentLine(std::string_view line) { return line.starts_with('#') || line.starts_with(';'); }

// A file saved as UTF-16 reads as no option at all, dry-run lines among
// them: it is refused whole.
void RefuseWideText(std::string_view line, bool first_line, const std::string& name) {
  const bool wide_mark = first_line && (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"));
  if (!wide_mark && line.find('\0') == std::string_view::npos) return;
  platform::StopWithNotice("parameter file " + name +
                               " is UTF-16 or holds NUL bytes; save it as plain text (ASCII or UTF-8).",
                           kExitUsage);
}

std::string_view DirectoryPart(std::string_view path) { return path.substr(0, path.rfind('/') + 1); }

// What the operator can do about a parameter file that cannot be opened.
std::string ParameterFileAdvice(const std::string& name, int code, bool permission) {
  if (code == kFileNotFound || code == kPathNotFound) {
    if (DirectoryPart(platform::AbsoluteHostPath(name)) == DirectoryPart(kInstalledExample)) {
      return "copy " + std::string(kInstalledExample) + " to " + name;
    }
    return "write the options there, one a line, or name another file after @";
  }
  if (code == kFileAccessDenied) {
    if (permission) return "make it readable by " + platform::RunningUserName() + ", the user the run reads it as";
    return "name a regular file after @";
  }
  return {};
}

// The console's line is the DOS program's; standard error says why, and
// what to do, where a scheduler's operator looks.
[[noreturn]] void RefuseParameterFile(const std::string& name, int code) {
  platform::WriteLine("Error opening parameter file: " + name + ".");
  const bool permission = platform::FailureIsPermission();
  std::string line = platform::TakeFailureText(code);
  if (line.empty()) line = name + ": cannot be opened (error " + std::to_string(code) + ")";
  const std::string advice = ParameterFileAdvice(name, code, permission);
  if (!advice.empty()) line += "; " + advice;
  platform::Diagnose(platform::Severity::kError, line);
  // The DOS number of the failed open, so that a scheduler sees the night
  // did not happen.
  platform::StopProcess(code);
}

// A parameter-file step that failed ends the run with its error number.
void CheckParameterStep(int status, std::string_view step, const std::string& name) {
  if (status == kIoOk) return;
  platform::StopWithNotice("Error " + std::string(step) + " parameter file: " + name +
                               " (error " + std::to_string(status) + ").",
                           status);
}

}  // namespace

void OptionsInit() { OptionsInitFrom(platform::CommandLineWords()); }

void OptionsInitFrom(const std::vector<std::string>& words) {
  OptionList.fill(OptionSlot{});
  long_options = LongOptions{};
  // Taken out before anything else: an unknown one stops the run before any
  // file is opened, and the rest keep the slots they would have without them.
  reading_parameter_file = false;
  std::vector<std::string> dos_words;
  std::size_t nights = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (IsDryRunKey(word)) {
      long_options.dry_run = true;
    } else if (i + 1 < words.size() && BareKeyForm(word) == "DRY" && BareKeyForm(words[i + 1]) == "RUN") {
      // /DRY RUN: the blank split one key in two.
      long_options.dry_run = true;
      ++i;
    } else if (IsCountryKey(word)) {
      TakeCountryKey(word);
    } else if (i + 1 < words.size() && UpperCaseLetters(word) == kLongCountry) {
      // --country 49, as getopt_long takes it.
      TakeCountry(words[i + 1], word + " " + words[i + 1]);
      ++i;
    } else if (UpperCaseLetters(word) == "--NIGHTS" && i + 1 < words.size() && ParseNights(words[i + 1], nights)) {
      // --nights N: the count as its own word.
      TakeLongOption(word);
      long_options.nights = nights;
      ++i;
    } else if (IsLongOption(word)) {
      TakeLongOption(word);
    } else {
      dos_words.push_back(word);
    }
  }
  long_options.command_line_empty = dos_words.empty();
  if (long_options.json && !long_options.nights) {
    platform::Diagnose(platform::Severity::kError, "--json goes with --nights; try 'vaultrax --help'.");
    platform::StopProcess(kExitUsage);
  }
  if (long_options.help || long_options.version) return;
  if (LoadParameterFile(dos_words)) return;
  for (std::size_t i = 0; i < dos_words.size() && i < kOptionSlots; ++i) {
    StoreOption(i + 1, dos_words[i]);
  }
}

bool LoadParameterFile(const std::vector<std::string>& words) {
  const std::string* marked = nullptr;
  for (const std::string& word : words) {
    if (word.find('@') != std::string::npos) {
      marked = &word;
      break;
    }
  }
  if (marked == nullptr) return false;

  const std::string name = marked->substr(marked->find('@') + 1);

  platform::TextReader reader;
  platform::ForgetFailure();
  const int opened = platform::OpenTextForReading(name, reader);
  if (opened != kIoOk) {
    platform::NoteFailedStep(name, opened);
    RefuseParameterFile(name, opened);
  }

  reading_parameter_file = true;
  std::size_t number = 1;
  for (bool first_line = true;; first_line = false) {
    bool at_end = false;
    CheckParameterStep(platform::TextAtEnd(reader, at_end), "reading", name);
    if (at_end) break;
    std::string read;
    CheckParameterStep(platform::ReadTextLine(reader, read, kLongestParameterLine), "reading",
                       name);
    RefuseWideText(read, first_line, name);
    std::string_view untrimmed = read;
    // The byte-order mark many editors write before UTF-8 text.
    if (first_line && untrimmed.starts_with("\xEF\xBB\xBF")) untrimmed.remove_prefix(3);
    std::string line(TrimmedLine(untrimmed));
    if (!IsPathOption(line)) line = CutText(line, kParameterLineCapacity);
    // TrimmedRight, not TrimRight: a long DP line stays whole.
    line.resize(TrimmedRight(line).size());
    if (IsCommentLine(line)) continue;
    if (IsDryRunKey(line)) {
      long_options.dry_run = true;
      continue;
    }
    if (IsCountryKey(line)) {
      TakeCountryKey(line);
      continue;
    }
    if (IsLongOption(line)) {
      TakeLongOption(line);
      continue;
    }
    StoreOption(number, line);
    ++number;
  }
  reading_parameter_file = false;
  CheckParameterStep(platform::CloseTextReader(reader), "closing", name);
  return true;
}

std::string UpperCaseText(std::string_view text) { return UpperCaseLetters(CutText(text)); }

int FindOption(std::string_view key) {
  const std::string wanted = UpperCaseText(key);
  for (std::size_t i = 0; i < kOptionSlots; ++i) {
    if (OptionList[i].key == wanted) return static_cast<int>(i + 1);
  }
  return 0;
}

bool OptionGiven(std::string_view key) { return FindOption(key) != 0; }

std::string OptionValue(std::string_view key) {
  const int number = FindOption(key);
  if (number == 0) return std::string();
  return OptionList[static_cast<std::size_t>(number - 1)].value;
}

std::string OptionTypedValue(std::string_view key) {
  const int number = FindOption(key);
  if (number == 0) return std::string();
  return OptionList[static_cast<std::size_t>(number - 1)].typed;
}

std::uint8_t OptionNumber(std::string_view key) {
  const int number = FindOption(key);
  if (number == 0) return 0;
  std::string_view value = OptionList[static_cast<std::size_t>(number - 1)].value;
  // Only leading blanks are forgiven; a trailing one makes it no number.
  const std::size_t first = value.find_first_not_of(' ');
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  std::int32_t parsed = 0;
  if (!ParseInteger(value, parsed)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(parsed) & 0xFFu);
}

bool HelpAsked() { return OptionGiven("?") || OptionGiven("H") || OptionGiven("HELP"); }

bool LongHelpAsked() { return long_options.help; }
bool VersionAsked() { return long_options.version; }
bool DryRunAsked() { return long_options.dry_run; }
bool QuietAsked() { return long_options.quiet; }
bool RecoverAsked() { return long_options.recover; }
bool ApplyNamedAsked() { return long_options.apply_named; }
bool OnceADayAsked() { return long_options.once_a_day; }
std::optional<std::size_t> NightsAsked() { return long_options.nights; }
bool JsonAsked() { return long_options.json; }
bool CommandLineEmpty() { return long_options.command_line_empty; }

std::optional<platform::CountryInfoRecord> CountryAsked() {
  return long_options.command_line_country ? long_options.command_line_country : long_options.file_country;
}

std::vector<std::string> OptionWarnings() {
  std::vector<std::string> warnings;
  // A recovery reads no TWCFIG.DAT option: the working directory is its game's;
  // --nights reads the current directory's history without a DOS option.
  if (long_options.command_line_empty && !long_options.recover && !long_options.nights) {
    warnings.push_back(
        "no DOS option given, so TWCFIG.DAT was not read and nobody can be robbed; give the "
        "game's directory with /DP:, for example vaultrax /DP:/srv/bbs/game1");
  }
  // Values only count in a night: a help screen takes none of them.
  if (!HelpAsked()) {
    for (const char* key : {"DAY", "ODDS", "TAKE"}) {
      const int number = FindOption(key);
      if (number == 0) continue;
      const OptionSlot& slot = OptionList[static_cast<std::size_t>(number - 1)];
      std::string warning = ValueReadingWarning(slot.given, slot.key, slot.value);
      if (!warning.empty()) warnings.push_back(std::move(warning));
    }
  }
  for (const OptionSlot& slot : OptionList) {
    if (slot.key.empty() || IsKnownKey(slot.key)) continue;
    if (std::string equals = EqualsSignWarning(slot.given, slot.key, OptionGiven(kPathKey)); !equals.empty()) {
      warnings.push_back(std::move(equals));
      continue;
    }
    std::string warning = "unknown option /" + slot.key + ", ignored";
    const std::string nearest = NearestKnownOption(slot.key);
    if (!nearest.empty()) warning += "; did you mean " + nearest + "?";
    warnings.push_back(warning);
  }
  return warnings;
}

}  // namespace vaultrax
