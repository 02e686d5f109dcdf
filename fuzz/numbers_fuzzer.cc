// TextToInt, ParseInteger and OptionNumber against the reference conversion.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "options/options.h"
#include "text/text_format.h"

namespace {

using vaultrax::fuzz::AsciiUpperCased;
using vaultrax::fuzz::InputReader;
using vaultrax::fuzz::ReferenceNumber;

std::string WithoutBlanks(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

std::string HexDigits(std::uint32_t n, bool lower) {
  std::string digits(8, '0');
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n, 16);
  digits.resize(static_cast<std::size_t>(result.ptr - digits.data()));
  return lower ? digits : AsciiUpperCased(digits);
}

void CheckConversions(std::string_view text) {
  const std::optional<std::int32_t> strict = ReferenceNumber(text);
  std::int32_t value = 0x5A5A5A5A;
  const bool parsed = vaultrax::ParseInteger(text, value);
  FUZZ_CHECK(parsed == strict.has_value());
  FUZZ_CHECK(value == (parsed ? *strict : 0x5A5A5A5A));  // unchanged on an error

  FUZZ_CHECK(vaultrax::TextToInt(text) == ReferenceNumber(WithoutBlanks(text)).value_or(0));

  // The value of an option: upper-cased, cut to 40, leading blanks forgiven,
  // the low 8 bits. A "@" would name a parameter file, so it stays out.
  if (text.find('@') == std::string_view::npos) {
    vaultrax::OptionsInitFrom({"/X:" + std::string(text)});
    std::string value_text = AsciiUpperCased(text.substr(0, vaultrax::kOptionTextCapacity));
    value_text.erase(0, value_text.find_first_not_of(' ') == std::string::npos
                            ? value_text.size()
                            : value_text.find_first_not_of(' '));
    const std::optional<std::int32_t> number = ReferenceNumber(value_text);
    const std::uint8_t expected =
        number ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(*number) & 0xFF) : 0;
    FUZZ_CHECK(vaultrax::OptionNumber("X") == expected);
    FUZZ_CHECK(vaultrax::OptionNumber("x") == expected);
    FUZZ_CHECK(vaultrax::OptionNumber("Y") == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A text is a counted string of at most 255 characters.
  const std::string text(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  CheckConversions(text);

  InputReader input(data, size);
  const auto n = static_cast<std::int32_t>(input.Uint32());
  const auto width = static_cast<std::int16_t>(static_cast<std::int8_t>(input.Byte()) % 24);
  const std::uint8_t style = input.Byte();

  // Every number written by IntToText reads back, whatever its padding.
  const std::string written = vaultrax::IntToText(n, width);
  FUZZ_CHECK(vaultrax::TextToInt(written) == n);
  FUZZ_CHECK(written.size() >= static_cast<std::size_t>(width < 0 ? 0 : width));

  // And so does its hexadecimal form, in either case of letters, with a sign.
  const std::uint32_t magnitude =
      n < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(n)) : static_cast<std::uint32_t>(n);
  std::string hex = (n < 0 ? "-$" : (style & 1) != 0 ? "+$" : "$") + HexDigits(magnitude, (style & 2) != 0);
  if ((style & 4) != 0) hex.insert(hex.find('$') + 1, style >> 3, '0');
  FUZZ_CHECK(vaultrax::TextToInt(hex) == n);
  CheckConversions(hex);
  return 0;
}
