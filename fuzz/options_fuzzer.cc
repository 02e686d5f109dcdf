// The option list filled from a parameter file and from command-line words,
// checked against a model of the 20 slots built here: the first ":" splits
// key from value, both upper-cased (a to z only) and cut to 40 (a DP value
// kept whole), one switch character dropped from the key; lookups find the
// first equal key. A parameter-file line is taken without the blanks, TABs
// and CRs around it, a UTF-8 byte-order mark before the first is dropped,
// and a line starting with "#" or ";" is a comment that takes no slot. A
// key that reads DRY-RUN (or N) once dashes, underscores, dots, slashes,
// blanks and a value are set aside takes no slot, nor do the words DRY and
// RUN in a row on the command line. What ends the run is kept out of the input: two
// dashes (unless they name an option of two dashes), a COUNTRY key (which
// stops at a bad value), NUL bytes (a wide parameter file). Bytes above 127
// become "~", but for a leading byte-order mark: the Unicode spellings of
// the dash have their table in the tests of the real binary.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "options/options.h"
#include "platform/command_line.h"

namespace {

using vaultrax::fuzz::AsciiUpperCased;
using vaultrax::fuzz::InputReader;
using vaultrax::fuzz::ReferenceNumber;

constexpr std::size_t kSlots = 20;
constexpr std::size_t kCapacity = 40;
constexpr std::size_t kLineCapacity = 255;
constexpr std::size_t kLongestLine = 65536;

struct Slot {
  std::string key;
  std::string value;
};
using Model = std::array<Slot, kSlots>;

Slot SlotOf(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string key_text = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string value_text = colon == std::string::npos ? "" : text.substr(colon + 1);
  Slot slot;
  slot.key = AsciiUpperCased(key_text).substr(0, kCapacity);
  if (!slot.key.empty() && (slot.key[0] == '-' || slot.key[0] == '/')) slot.key.erase(0, 1);
  slot.value = AsciiUpperCased(value_text);
  if (slot.key != "DP") slot.value = slot.value.substr(0, kCapacity);
  return slot;
}

// The key before any "=" or ":", without the characters a typist or an
// editor puts in or around a word, upper-cased.
std::string BareForm(const std::string& text) {
  std::string bare;
  for (const char c : text.substr(0, text.find_first_of("=:"))) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '-' || c == '_' || c == '.' || c == '/') continue;
    bare += c;
  }
  return AsciiUpperCased(bare);
}

enum class Source { kCommandLine, kParameterFile };

Model ModelOf(const std::vector<std::string>& texts, Source source) {
  Model model;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    if (source == Source::kParameterFile && (text.starts_with('#') || text.starts_with(';'))) continue;
    if (BareForm(text) == "DRYRUN" || BareForm(text) == "N") continue;
    if (source == Source::kCommandLine && i + 1 < texts.size() && BareForm(text) == "DRY" &&
        BareForm(texts[i + 1]) == "RUN") {
      ++i;
      continue;
    }
    if (filled < kSlots) model[filled++] = SlotOf(text);
  }
  return model;
}

bool IsAround(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The lines as the parameter file gives them: LF ends a line and takes the
// CRs before it along, a CR alone ends a line too, Ctrl-Z or the end ends
// the file, a byte-order mark before the first dropped, blanks, TABs and CRs
// around each removed, at most 255 characters kept (a DP line more),
// trailing blanks removed.
std::vector<std::string> ParameterLines(std::string_view content) {
  content = content.substr(0, content.find('\x1a'));
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<std::string> lines;
  std::size_t position = 0;
  while (position < content.size()) {
    const std::size_t end = content.find_first_of("\r\n", position);
    std::string line;
    if (end == std::string_view::npos) {
      line = std::string(content.substr(position));
      position = content.size();
    } else {
      line = std::string(content.substr(position, end - position));
      const std::size_t after_crs = std::min(content.find_first_not_of('\r', end), content.size());
      position = after_crs < content.size() && content[after_crs] == '\n' ? after_crs + 1 : end + 1;
    }
    while (!line.empty() && IsAround(line.back())) line.pop_back();
    while (!line.empty() && IsAround(line.front())) line.erase(0, 1);
    line = line.substr(0, SlotOf(line).key == "DP" ? kLongestLine : kLineCapacity);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ReferenceSplit(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) > 32) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void CheckLookups(const Model& model, const std::vector<std::string>& extra_keys) {
  std::vector<std::string> keys = {"", "LOG", "log", "DAY", "ODDS", "/LOG", "DP", "TAKE"};
  for (const Slot& slot : model) {
    keys.push_back(slot.key);
    std::string lower = slot.key;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower != slot.key) keys.push_back(lower);
  }
  keys.insert(keys.end(), extra_keys.begin(), extra_keys.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  for (const std::string& key : keys) {
    const std::string wanted = AsciiUpperCased(key);
    int number = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (model[i].key == wanted) {
        number = static_cast<int>(i + 1);
        break;
      }
    }
    FUZZ_CHECK(vaultrax::FindOption(key) == number);
    FUZZ_CHECK(vaultrax::OptionGiven(key) == (number != 0));
    const std::string value = number == 0 ? "" : model[static_cast<std::size_t>(number - 1)].value;
    FUZZ_CHECK(vaultrax::OptionValue(key) == value);
    const std::size_t first = value.find_first_not_of(' ');
    const std::optional<std::int32_t> parsed =
        ReferenceNumber(first == std::string::npos ? std::string_view() : std::string_view(value).substr(first));
    const std::uint8_t expected =
        number != 0 && parsed ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(*parsed) & 0xFF) : 0;
    FUZZ_CHECK(vaultrax::OptionNumber(key) == expected);
  }
}

// No "--" anywhere: the second dash becomes "_".
std::string WithoutTwoDashes(std::string text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '-' && text[i - 1] == '-') text[i] = '_';
  }
  return text;
}

// No COUNTRY key, no NUL, no byte above 127 but a leading byte-order mark.
std::string WithoutStops(std::string text) {
  const bool marked = text.starts_with("\xEF\xBB\xBF");
  for (std::size_t i = marked ? 3 : 0; i < text.size(); ++i) {
    if (text[i] == '\0') text[i] = ' ';
    if (static_cast<unsigned char>(text[i]) > 127) text[i] = '~';
  }
  const std::string upper = AsciiUpperCased(text);
  for (std::size_t at = upper.find("COUNTRY"); at != std::string::npos; at = upper.find("COUNTRY", at + 1)) {
    text[at + 6] = '_';
  }
  return text;
}

std::string WithoutMarker(std::string text) {
  for (char& c : text) {
    if (c == '@') c = '#';
  }
  return text;
}

std::vector<std::string> SplitOn(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string parameter_path;

void RemoveParameterFile() {
  if (parameter_path.empty()) return;
  std::remove(parameter_path.c_str());
  const std::string directory = parameter_path.substr(0, parameter_path.rfind('/'));
  ::rmdir(directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed where there is one, as the file is written at every run.
  char shared_memory[] = "/dev/shm/vaultrax-options-fuzz-XXXXXX";
  char temporary[] = "/tmp/vaultrax-options-fuzz-XXXXXX";
  char* directory = ::mkdtemp(shared_memory);
  if (directory == nullptr) directory = ::mkdtemp(temporary);
  if (directory == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  parameter_path = std::string(directory) + "/Parms.txt";
  std::atexit(RemoveParameterFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content =
      WithoutStops(WithoutTwoDashes(std::string(reinterpret_cast<const char*>(data), size)));
  InputReader input(data, size);
  const std::uint8_t shape = input.Byte();
  std::vector<std::string> extra_keys = {input.Text(shape % 8), input.Text(shape % 45)};
  const std::vector<std::string> lines = ParameterLines(content);
  for (std::size_t i = 0; i < lines.size() && i < kSlots + 2; ++i) extra_keys.push_back(lines[i]);

  // The whole input as a parameter file. The file always exists: a name
  // that cannot be opened ends the process.
  {
    std::ofstream file(parameter_path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(file.good());
  }
  // Words before the marked one, and text before its "@", are ignored.
  std::vector<std::string> words;
  for (int i = 0; i < shape % 3; ++i) words.push_back("/LOG");
  words.push_back((shape & 0x80) != 0 ? "X@" + parameter_path : "@" + parameter_path);
  if ((shape & 0x40) != 0) words.push_back("/DAY:1");
  vaultrax::OptionsInitFrom(words);
  CheckLookups(ModelOf(lines, Source::kParameterFile), extra_keys);

  // The same bytes as a command tail, and its lines as ready-made words.
  const std::string tail = WithoutMarker(WithoutStops(content.substr(content.starts_with("\xEF\xBB\xBF") ? 3 : 0)));
  const std::vector<std::string> arguments = SplitOn(tail, '\n');
  const std::vector<std::string> split = vaultrax::platform::SplitCommandTail(arguments);
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i > 0 ? " " : "") + arguments[i];
  FUZZ_CHECK(split == ReferenceSplit(joined));
  vaultrax::OptionsInitFrom(split);
  CheckLookups(ModelOf(split, Source::kCommandLine), extra_keys);

  vaultrax::OptionsInitFrom(arguments);
  CheckLookups(ModelOf(arguments, Source::kCommandLine), extra_keys);
  return 0;
}
