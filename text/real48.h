// Real48: the six-byte real of the host game's files. Byte 0 is the
// exponent biased by 129 (0 means the value 0); bytes 1 to 5 the mantissa,
// least significant byte first, with an implied leading 1; the top bit of
// byte 5 the sign.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vaultrax {

inline constexpr std::size_t kReal48Size = 6;

struct Real48 {
  std::array<std::uint8_t, kReal48Size> bytes{};
  bool operator==(const Real48&) const = default;
};

// For a value other than 0, |value| = Real48Significand * 2^Real48Exponent:
// the 40-bit significand with its implied leading 1, and the power of two
// of its last bit.
std::uint64_t Real48Significand(const Real48& value);
int Real48Exponent(const Real48& value);

namespace real48_layout {
inline constexpr int kExponentBias = 129;
inline constexpr int kStoredBits = 39;  // the leading 1 is implied
inline constexpr std::uint64_t kImpliedBit = std::uint64_t{1} << kStoredBits;
inline constexpr std::uint8_t kSignBit = 0x80;
inline constexpr int kDoubleFractionBits = 52;
inline constexpr int kDoubleExponentBias = 1023;
inline constexpr int kDroppedBits = kDoubleFractionBits - kStoredBits;
}  // namespace real48_layout

// Exact: every Real48 is a double. Inline: the night decodes a few per victim.
inline double DecodeReal48(const Real48& value) {
  using namespace real48_layout;
  if (value.bytes[0] == 0) return 0.0;
  // 40 significant bits and an exponent well inside the double's range: the
  // double's own fields, exact.
  std::uint64_t fraction = value.bytes[5] & ~kSignBit;
  if constexpr (std::endian::native == std::endian::little) {
    // Bytes 1 to 4 in one load: the night decodes a few a victim.
    std::uint32_t low;
    std::memcpy(&low, value.bytes.data() + 1, sizeof low);
    fraction = fraction << 32 | low;
  } else {
    for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | value.bytes[i];
  }
  const auto exponent = static_cast<std::uint64_t>(value.bytes[0] - kExponentBias + kDoubleExponentBias);
  const std::uint64_t sign = (value.bytes[5] & kSignBit) != 0 ? 1 : 0;
  return std::bit_cast<double>(sign << 63 | exponent << kDoubleFractionBits | fraction << kDroppedBits);
}

// Rounds to nearest at 40 significant bits, ties away from zero; a value too
// small becomes 0. False when the value is too large for the format
// (infinity and NaN included); value is then unchanged.
inline bool EncodeReal48(double x, Real48& value) {
  using namespace real48_layout;
  if (!std::isfinite(x)) return false;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int double_exponent = static_cast<int>((bits >> kDoubleFractionBits) & 0x7FF);
  if (double_exponent == 0) {
    // Zero, or a subnormal far below the smallest Real48.
    value = Real48{};
    return true;
  }

  // Rounding on the integer mantissa: a tie goes up in magnitude, which is
  // away from zero for either sign.
  const std::uint64_t mantissa =
      (std::uint64_t{1} << kDoubleFractionBits) | (bits & ((std::uint64_t{1} << kDoubleFractionBits) - 1));
  std::uint64_t rounded = (mantissa + (std::uint64_t{1} << (kDroppedBits - 1))) >> kDroppedBits;
  int exponent = double_exponent - kDoubleExponentBias + kExponentBias;
  if (rounded == kImpliedBit << 1) {
    rounded >>= 1;
    ++exponent;
  }
  if (exponent < 1) {
    value = Real48{};
    return true;
  }
  if (exponent > 255) return false;

  const std::uint64_t fraction = rounded & (kImpliedBit - 1);
  value.bytes[0] = static_cast<std::uint8_t>(exponent);
  if constexpr (std::endian::native == std::endian::little) {
    const auto low = static_cast<std::uint32_t>(fraction);
    std::memcpy(value.bytes.data() + 1, &low, sizeof low);
    value.bytes[5] = static_cast<std::uint8_t>(fraction >> 32);
  } else {
    for (int i = 1; i <= 5; ++i) value.bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
  }
  if (negative) value.bytes[5] |= kSignBit;
  return true;
}

// The end of the process with kFloatingPointOverflow after a one-line notice.
[[noreturn]] void StopOnReal48Overflow();

// EncodeReal48, or StopOnReal48Overflow: a value that does not fit is a
// run-time failure.
inline Real48 ToReal48(double x) {
  Real48 value;
  if (!EncodeReal48(x, value)) [[unlikely]] StopOnReal48Overflow();
  return value;
}

// DecodeReal48(ToReal48(x)) without the bytes between: the value a Real48
// of x holds, the rounding done on the double's own bits (a carry out of
// the mantissa goes into the exponent, as the format's does). For sums kept
// as the game's reals, a few a victim; a value too large ends the process.
inline double RoundedToReal48(double x) {
  using namespace real48_layout;
  if (!std::isfinite(x)) [[unlikely]] StopOnReal48Overflow();
  constexpr std::uint64_t kDroppedMask = (std::uint64_t{1} << kDroppedBits) - 1;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // Zero, or a subnormal far below the smallest Real48.
  if (((bits >> kDoubleFractionBits) & 0x7FF) == 0) return 0.0;
  bits = (bits + (std::uint64_t{1} << (kDroppedBits - 1))) & ~kDroppedMask;
  const int exponent = static_cast<int>((bits >> kDoubleFractionBits) & 0x7FF) - kDoubleExponentBias + kExponentBias;
  if (exponent < 1) return 0.0;
  if (exponent > 255) [[unlikely]] StopOnReal48Overflow();
  return std::bit_cast<double>(bits);
}

}  // namespace vaultrax
