#include "options/options.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::size_t kParameterFileNameCapacity = 79;
constexpr std::size_t kParameterLineCapacity = 255;

struct OptionSlot {
  std::string key;
  std::string value;
};

// Index 0 is slot 1.
std::array<OptionSlot, kOptionSlots> OptionList;

// number counts from 1; texts beyond the 20th slot are dropped.
void StoreOption(std::size_t number, std::string_view text) {
  if (number < 1 || number > kOptionSlots) return;
  std::string_view key_text = text;
  std::string_view value_text;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    key_text = text.substr(0, colon);
    value_text = text.substr(colon + 1);
  }
  OptionSlot& slot = OptionList[number - 1];
  // Cut first, then drop the switch: "/" and 40 letters keeps 39 of them.
  slot.key = CutText(UpperCaseText(key_text), kOptionTextCapacity);
  slot.value = CutText(UpperCaseText(value_text), kOptionTextCapacity);
  if (!slot.key.empty() && (slot.key.front() == '-' || slot.key.front() == '/')) {
    slot.key.erase(0, 1);
  }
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
  if (LoadParameterFile(words)) return;
  for (std::size_t i = 0; i < words.size() && i < kOptionSlots; ++i) {
    StoreOption(i + 1, words[i]);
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

  const std::string name =
      CutText(std::string_view(*marked).substr(marked->find('@') + 1), kParameterFileNameCapacity);

  platform::TextReader reader;
  if (platform::OpenTextForReading(name, reader) != kIoOk) {
    platform::WriteLine("Error opening parameter file: " + name + ".");
    platform::StopProcess(kExitNormal);
  }

  std::size_t number = 1;
  while (true) {
    bool at_end = false;
    CheckParameterStep(platform::TextAtEnd(reader, at_end), "reading", name);
    if (at_end) break;
    std::string line;
    CheckParameterStep(platform::ReadTextLine(reader, line, kParameterLineCapacity), "reading",
                       name);
    StoreOption(number, TrimRight(line));
    ++number;
  }
  CheckParameterStep(platform::CloseTextReader(reader), "closing", name);
  return true;
}

std::string UpperCaseText(std::string_view text) {
  std::string upper = CutText(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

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

bool DryRunAsked() { return false; }

}  // namespace vaultrax
