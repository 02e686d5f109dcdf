// Text and number formatting shared by the whole program. Texts are code
// page 437 bytes; a blank is the character 32 only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/real48.h"

namespace vaultrax {

// The capacity of a text unless a field says otherwise.
inline constexpr std::size_t kTextCapacity = 255;

// The text cut to at most capacity characters.
std::string CutText(std::string_view text, std::size_t capacity = kTextCapacity);

std::string RemoveSpaces(std::string_view text);
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
// TrimRight and TrimLeft in place, without the cut: views into text.
std::string_view TrimmedRight(std::string_view text);
std::string_view TrimmedLeft(std::string_view text);

// Decimal text of n, right-aligned with blanks to at least width characters.
std::string IntToText(std::int32_t n, std::int16_t width);

// Fixed-point text of x rounded to at most 11 significant digits and to the
// decimals (at most 24), halves away from zero, "," between groups of three
// whole digits, blanks in front to width; each comma uses up a leading blank.
std::string RealToText(const Real48& x, std::uint8_t width, std::uint8_t decimals);

// TrimLeft(RealToText(x, 10, 0)), made on the stack: the text of an amount
// of credits in every line of the night. The view is into buffer.
using AmountBuffer = std::array<char, 64>;
std::string_view WholeAmountText(const Real48& x, AmountBuffer& buffer);
// The same of the value a Real48 holds.
std::string_view WholeAmountText(double value, AmountBuffer& buffer);

// The standard conversion: an optional "+" or "-", then decimal digits, or
// "$" and hexadecimal digits; nothing else, and within the signed 32-bit
// range. False on any error; value is then unchanged.
bool ParseInteger(std::string_view text, std::int32_t& value);

// The number in the text with every blank removed; 0 when it is none.
std::int32_t TextToInt(std::string_view text);

}  // namespace vaultrax
