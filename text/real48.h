// Real48: the six-byte real of the host game's files. Byte 0 is the
// exponent biased by 129 (0 means the value 0); bytes 1 to 5 the mantissa,
// least significant byte first, with an implied leading 1; the top bit of
// byte 5 the sign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vaultrax {

inline constexpr std::size_t kReal48Size = 6;

struct Real48 {
  std::array<std::uint8_t, kReal48Size> bytes{};
};

// For a value other than 0, |value| = Real48Significand * 2^Real48Exponent:
// the 40-bit significand with its implied leading 1, and the power of two
// of its last bit.
std::uint64_t Real48Significand(const Real48& value);
int Real48Exponent(const Real48& value);

// Exact: every Real48 is a double.
double DecodeReal48(const Real48& value);

// Rounds to nearest at 40 significant bits, ties away from zero; a value too
// small becomes 0. False when the value is too large for the format
// (infinity and NaN included); value is then unchanged.
bool EncodeReal48(double x, Real48& value);

// EncodeReal48, or the end of the process with kFloatingPointOverflow after
// a one-line notice: a value that does not fit is a run-time failure.
Real48 ToReal48(double x);

}  // namespace vaultrax
