#include "text/real48.h"

#include <bit>
#include <cmath>

#include "platform/dos_error.h"
#include "platform/process.h"

namespace vaultrax {
namespace {

constexpr int kExponentBias = 129;
constexpr int kStoredBits = 39;  // the leading 1 is implied
constexpr std::uint64_t kImpliedBit = std::uint64_t{1} << kStoredBits;
constexpr std::uint8_t kSignBit = 0x80;

constexpr int kDoubleFractionBits = 52;
constexpr int kDoubleExponentBias = 1023;
constexpr int kDroppedBits = kDoubleFractionBits - kStoredBits;

}  // namespace

std::uint64_t Real48Significand(const Real48& value) {
  std::uint64_t fraction = value.bytes[5] & ~kSignBit;
  for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | value.bytes[i];
  return kImpliedBit | fraction;
}

int Real48Exponent(const Real48& value) { return value.bytes[0] - kExponentBias - kStoredBits; }

double DecodeReal48(const Real48& value) {
  if (value.bytes[0] == 0) return 0.0;
  // 40 significant bits and an exponent well inside the double's range: the
  // double's own fields, exact.
  const std::uint64_t fraction = Real48Significand(value) & (kImpliedBit - 1);
  const auto exponent = static_cast<std::uint64_t>(value.bytes[0] - kExponentBias + kDoubleExponentBias);
  const std::uint64_t sign = (value.bytes[5] & kSignBit) != 0 ? 1 : 0;
  return std::bit_cast<double>(sign << 63 | exponent << kDoubleFractionBits | fraction << kDroppedBits);
}

bool EncodeReal48(double x, Real48& value) {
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
  for (int i = 1; i <= 5; ++i) value.bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
  if (negative) value.bytes[5] |= kSignBit;
  return true;
}

Real48 ToReal48(double x) {
  Real48 value;
  if (!EncodeReal48(x, value)) {
    platform::StopWithNotice("Runtime error 205: Floating point overflow.", kFloatingPointOverflow);
  }
  return value;
}

}  // namespace vaultrax
