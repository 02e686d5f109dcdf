// RealToText on any Real48 bit pattern against an exact decimal expansion
// made here by schoolbook arithmetic on digit strings, rounded at the
// coarser of the eleventh significant digit and the last decimal, halves
// away from zero, then grouped and padded; and the Real48 conversions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "text/real48.h"
#include "text/text_format.h"

namespace {

using vaultrax::Real48;
using vaultrax::fuzz::InputReader;

// Decimal digits, most significant first, no leading zeros ("0" for zero).
std::string MultiplyDigits(const std::string& digits, unsigned factor) {
  std::string product(digits.size(), '0');
  unsigned carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    const unsigned d = static_cast<unsigned>(digits[i] - '0') * factor + carry;
    product[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  while (carry != 0) {
    product.insert(product.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  return product;
}

// Adds one unit in the last place.
std::string IncrementDigits(std::string digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i - 1];
  }
  return digits;
}

std::string Grouped(const std::string& whole) {
  std::string result;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) result += ',';
    result += whole[i];
  }
  return result;
}

// What RealToText must give, built from the bits alone.
std::string ReferenceText(const Real48& x, int width, int decimals) {
  const int places = std::min(decimals, 24);
  std::string scaled;  // the rounded value times 10^places
  const bool zero = x.bytes[0] == 0;
  if (zero) {
    scaled = "0";
  } else {
    std::uint64_t mantissa = std::uint64_t{1} << 39;
    for (int i = 1; i <= 5; ++i) mantissa |= std::uint64_t{x.bytes[i]} << (8 * (i - 1));
    mantissa &= (std::uint64_t{1} << 40) - 1;
    mantissa |= std::uint64_t{1} << 39;  // the sign bit's place holds the implied 1
    const int exponent = x.bytes[0] - 129 - 39;

    // value = exact * 10^-scale
    std::string exact = std::to_string(mantissa);
    int scale = 0;
    for (int i = 0; i < exponent; ++i) exact = MultiplyDigits(exact, 2);
    for (int i = 0; i < -exponent; ++i) exact = MultiplyDigits(exact, 5);
    if (exponent < 0) scale = -exponent;

    const int leading_power = static_cast<int>(exact.size()) - 1 - scale;
    const int unit = std::max(leading_power - 10, -places);
    // Drop the digits below 10^unit, rounding on the first dropped one.
    const int dropped = scale + unit;
    std::string kept;
    if (dropped <= 0) {
      kept = exact + std::string(static_cast<std::size_t>(-dropped), '0');
    } else if (static_cast<std::size_t>(dropped) > exact.size()) {
      kept = "0";
    } else {
      kept = exact.substr(0, exact.size() - static_cast<std::size_t>(dropped));
      const char first_dropped = exact[exact.size() - static_cast<std::size_t>(dropped)];
      if (kept.empty()) kept = "0";
      if (first_dropped >= '5') kept = IncrementDigits(kept);
    }
    scaled = kept + std::string(static_cast<std::size_t>(unit + places), '0');
    scaled.erase(0, std::min(scaled.find_first_not_of('0'), scaled.size() - 1));
  }
  if (scaled.size() <= static_cast<std::size_t>(places)) {
    scaled.insert(0, static_cast<std::size_t>(places) + 1 - scaled.size(), '0');
  }
  const std::size_t whole_digits = scaled.size() - static_cast<std::size_t>(places);
  std::string text = (!zero && (x.bytes[5] & 0x80) != 0) ? "-" : "";
  text += Grouped(scaled.substr(0, whole_digits));
  if (places > 0) text += "." + scaled.substr(whole_digits);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text.substr(0, 255);
}

std::string WithoutCommasAndBlanks(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c != ',' && c != ' ') result += c;
  }
  return result;
}

void CheckRealToText(const Real48& x, std::uint8_t width, std::uint8_t decimals) {
  const std::string text = vaultrax::RealToText(x, width, decimals);
  const std::string expected = ReferenceText(x, width, decimals);
  FUZZ_CHECK(WithoutCommasAndBlanks(text) == WithoutCommasAndBlanks(expected));
  FUZZ_CHECK(text == expected);
  FUZZ_CHECK(text.size() >= width);
}

void CheckRoundTrip(const Real48& x) {
  Real48 encoded;
  encoded.bytes.fill(0xEE);
  FUZZ_CHECK(vaultrax::EncodeReal48(vaultrax::DecodeReal48(x), encoded));
  if (x.bytes[0] == 0) {
    FUZZ_CHECK(encoded.bytes == Real48{}.bytes);
  } else {
    FUZZ_CHECK(encoded.bytes == x.bytes);
  }
}

// Any double: nearest Real48 at 40 bits, ties away from zero, below the
// smallest Real48 zero, above the largest a refusal.
void CheckEncode(double d) {
  Real48 value;
  value.bytes.fill(0xEE);
  const bool encoded = vaultrax::EncodeReal48(d, value);
  const double overflow = std::ldexp(2.0 - std::ldexp(1.0, -40), 126);
  if (!std::isfinite(d) || std::fabs(d) >= overflow) {
    FUZZ_CHECK(!encoded);
    FUZZ_CHECK(value.bytes[0] == 0xEE && value.bytes[5] == 0xEE);
    return;
  }
  FUZZ_CHECK(encoded);
  const double r = vaultrax::DecodeReal48(value);
  if (r == 0.0) {
    FUZZ_CHECK(std::fabs(d) < std::ldexp(1.0, -128));
    FUZZ_CHECK(value.bytes == Real48{}.bytes);
    return;
  }
  FUZZ_CHECK(std::signbit(r) == std::signbit(d));
  const double half_unit = std::ldexp(1.0, std::ilogb(r) - 40);
  const double error = std::fabs(r - d);
  FUZZ_CHECK(error <= half_unit);
  if (error == half_unit) FUZZ_CHECK(std::fabs(r) > std::fabs(d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  Real48 x;
  for (auto& byte : x.bytes) byte = input.Byte();
  const std::uint8_t width = input.Byte();
  const std::uint8_t decimals = input.Byte();

  CheckRealToText(x, width, decimals);
  CheckRealToText(x, 10, 0);  // the form every amount of credits takes
  CheckRealToText(x, 0, 0);
  CheckRoundTrip(x);

  double d;
  const std::uint64_t bits = input.Uint64();
  std::memcpy(&d, &bits, sizeof d);
  CheckEncode(d);
  // The same double's neighbourhood of Real48 values: near the rounding
  // boundary, at the low end and near overflow.
  CheckEncode(vaultrax::DecodeReal48(x));
  CheckEncode(std::nextafter(vaultrax::DecodeReal48(x), 0.0));
  return 0;
}
