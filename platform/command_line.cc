/*
 * Keeps the program's argument words for the whole process. SetCommandLine replaces the stored
 * list, and CommandLineWords returns a reference to it, empty until the first call.
 */
#include "platform/command_line.h"

namespace vaultrax::platform {
namespace {

std::vector<std::string>& Words() {
  static std::vector<std::string> words;
  return words;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  Words() = SplitCommandTail(arguments);
}

const std::vector<std::string>& CommandLineWords() { return Words(); }

std::vector<std::string> SplitCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  std::vector<std::string> words;
  std::string word;
  for (const char c : tail) {
    // Without the cast, a byte such as 0xFE would be negative where char is signed and would split
    // the word.
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank after it to end it.
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace vaultrax::platform
