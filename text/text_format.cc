#include "text/text_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vaultrax {
namespace {

constexpr char kBlank = ' ';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The largest 64-bit value, 18446744073709551615, has 20 digits, so the buffer is always enough.
// to_chars writes no terminator, hence the end taken from result.ptr.
std::string DecimalDigits(std::uint64_t n) {
  std::array<char, 20> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  return std::string(buffer.data(), result.ptr);
}

// A non-negative whole number in base 10^9, least significant limb first.
// Large enough for every Real48: the longest exact expansion is
// 2^40 * 5^167, 129 digits.
class BigDecimal {
 public:
  // 0 leaves no limbs at all, which Digits turns into "0". A 40-bit significand takes at most two:
  // 1099511627775 becomes 511627775 and 1099.
  explicit BigDecimal(std::uint64_t n) {
    while (n != 0 && size_ < kMaxLimbs) {
      limbs_[size_++] = static_cast<std::uint32_t>(n % kLimbBase);
      n /= kLimbBase;
    }
  }

  // factor at most 5^13, so a limb times factor plus carry fits 64 bits.
  void MultiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product % kLimbBase);
      carry = product / kLimbBase;
    }
    // The final carry is below factor, but 5^13 = 1220703125 exceeds the limb base, so it can need
    // two new limbs.
    while (carry != 0 && size_ < kMaxLimbs) {
      limbs_[size_++] = static_cast<std::uint32_t>(carry % kLimbBase);
      carry /= kLimbBase;
    }
  }

  std::string Digits() const {
    if (size_ == 0) return "0";
    std::string digits = DecimalDigits(limbs_[size_ - 1]);
    for (std::size_t i = size_ - 1; i-- > 0;) {
      const std::string limb = DecimalDigits(limbs_[i]);
      // Inner limbs lose their leading zeros in DecimalDigits and must get them back: limbs 5 and
      // 1 stand for 1000000005, not 15.
      digits.append(kLimbDigits - limb.size(), '0');
      digits += limb;
    }
    return digits;
  }

 private:
  static constexpr std::uint32_t kLimbBase = 1000000000;
  static constexpr std::size_t kLimbDigits = 9;
  static constexpr std::size_t kMaxLimbs = 16;
  std::array<std::uint32_t, kMaxLimbs> limbs_{};
  std::size_t size_ = 0;
};

constexpr int kSignificantDigits = 11;
constexpr int kMaxDecimals = 24;

// The magnitude of x times 10^decimals, rounded as RealToText rounds, as
// decimal digits without leading zeros. x must not be 0.
std::string ScaledRoundedDigits(const Real48& x, int decimals) {
  const double magnitude = std::fabs(DecodeReal48(x));
  // Below 1e11 rounding to a whole number never drops one of the eleven significant digits, so it
  // equals the general rule. 99999999999.5 gives 100000000000 either way.
  if (decimals == 0 && magnitude < 1e11) {
    // At most eleven whole digits, halves rounded away from zero: the common
    // case of amounts of credits. Below 2^52 the fraction is exact.
    const auto whole = static_cast<std::uint64_t>(magnitude);
    const double fraction = magnitude - static_cast<double>(whole);
    return DecimalDigits(whole + (fraction >= 0.5 ? 1 : 0));
  }

  std::uint64_t mantissa = Real48Significand(x);
  int exponent = Real48Exponent(x);
  // Each factor of two removed here saves a multiplication by 5 and a decimal place. 0.5 arrives
  // as 2^39 * 2^-40 and leaves as 1 * 2^-1, hence digits "5" with scale 1.
  while (exponent < 0 && (mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }

  // Exact value: digits * 10^-scale.
  BigDecimal exact(mantissa);
  int scale = 0;
  if (exponent >= 0) {
    for (int left = exponent; left > 0; left -= 29) exact.MultiplyBy(std::uint32_t{1} << std::min(left, 29));
  } else {
    scale = -exponent;  // m / 2^s = m * 5^s / 10^s
    for (int left = scale; left > 0; left -= 13) {
      std::uint32_t power = 1;
      for (int i = 0; i < std::min(left, 13); ++i) power *= 5;
      exact.MultiplyBy(power);
    }
  }
  const std::string digits = exact.Digits();
  const int count = static_cast<int>(digits.size());

  // Round at 10^unit: the coarser of the eleventh significant digit and the
  // last decimal.
  const int leading_power = count - 1 - scale;
  // For 123456789015 without decimals the leading power is 11, so unit is max(1, 0) = 1 and keep
  // is 11. The dropped 5 rounds the kept digits up to 12345678902, and one zero appended at the
  // end gives 123456789020.
  const int unit = std::max(leading_power - (kSignificantDigits - 1), -decimals);
  const int keep = leading_power + 1 - unit;
  std::string kept;
  // No digit is dropped. keep >= count means unit <= -scale, and unit is never below -decimals, so
  // decimals - scale cannot be negative. 0.125 with four decimals turns "125" into "1250".
  if (keep >= count) {
    kept = digits;
    kept.append(static_cast<std::size_t>(decimals - scale), '0');
    return kept;
  }
  bool round_up;
  if (keep > 0) {
    kept = digits.substr(0, static_cast<std::size_t>(keep));
    round_up = digits[static_cast<std::size_t>(keep)] >= '5';
  } else {
    // The whole number lies below the rounding unit. With keep 0 its first digit is the one that
    // decides: 0.0078125 to two decimals becomes 1, for 0.01. With keep negative it is under a
    // tenth of a unit and gives 0.
    kept.assign(1, '0');
    round_up = keep == 0 && digits[0] >= '5';
  }
  if (round_up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    // Every kept digit was 9 and is now 0, so the number grows by one digit: 99 becomes 100.
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  if (kept == "0") return kept;
  kept.append(static_cast<std::size_t>(unit + decimals), '0');
  return kept;
}

// RealToText's padding and grouping of whole digits, step for step, on a
// buffer on the stack: the text of every amount of credits.
constexpr std::size_t kQuickWidth = 64;

// The caller must keep digits under 64 characters and width at most 64. Sign, digits and their 20
// commas then take at most 84 of the 128 bytes.
std::string GroupedWholeText(bool negative, std::string_view digits, std::size_t width) {
  char text[2 * kQuickWidth];
  std::size_t size = 0;
  if (negative) text[size++] = '-';
  std::memcpy(text + size, digits.data(), digits.size());
  size += digits.size();
  if (size < width) {
    std::memmove(text + width - size, text, size);
    std::memset(text, kBlank, width - size);
    size = width;
  }
  // Positions from 1, as the grouping rule counts them.
  auto position = static_cast<std::ptrdiff_t>(size) - 2;
  std::size_t commas = 0;
  // Looks at the character left of the comma's place, so neither a blank nor a minus sign gets a
  // comma after it. For 1000 in width 10, position 8 finds the 1, the comma goes in at index 7,
  // and position 5 finds a blank and stops.
  while (position > 1 && IsDigit(text[position - 2])) {
    const auto at = static_cast<std::size_t>(position - 1);
    std::memmove(text + at + 1, text + at, size - at);
    text[at] = ',';
    ++size;
    ++commas;
    position -= 3;
  }
  std::size_t first = 0;
  while (first < commas && first < size && text[first] == kBlank) ++first;
  return CutText(std::string_view(text + first, size - first));
}

}  // namespace

std::string CutText(std::string_view text, std::size_t capacity) {
  return std::string(text.substr(0, capacity));
}

std::string RemoveSpaces(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != kBlank) result += c;
  }
  return CutText(result);
}

std::string TrimRight(std::string_view text) { return CutText(TrimmedRight(text)); }

std::string_view TrimmedRight(std::string_view text) {
  while (!text.empty() && text.back() == kBlank) text.remove_suffix(1);
  return text;
}

std::string TrimLeft(std::string_view text) { return CutText(TrimmedLeft(text)); }

std::string_view TrimmedLeft(std::string_view text) {
  while (!text.empty() && text.front() == kBlank) text.remove_prefix(1);
  return text;
}

std::string IntToText(std::int32_t n, std::int16_t width) {
  // Widened first, because -2147483648 has no positive counterpart in 32 bits.
  const std::int64_t wide = n;
  std::string digits = DecimalDigits(static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
  if (n < 0) digits.insert(digits.begin(), '-');
  // Compared as signed numbers: a negative width then means no padding instead of a huge unsigned
  // count.
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), kBlank);
  }
  return CutText(digits);
}

std::string RealToText(const Real48& x, std::uint8_t width, std::uint8_t decimals) {
  const int places = std::min<int>(decimals, kMaxDecimals);
  const bool zero = x.bytes[0] == 0;
  // The sign comes from x and not from the rounded digits, so -0.4 without decimals gives "-0".
  const bool negative = !zero && (x.bytes[5] & 0x80) != 0;

  std::string scaled = zero ? std::string(1, '0') : ScaledRoundedDigits(x, places);
  // Ensures at least one digit before the point: 0.125 to two decimals arrives as "13" and becomes
  // "013", then "0.13".
  if (scaled.size() <= static_cast<std::size_t>(places)) {
    scaled = std::string(static_cast<std::size_t>(places) + 1 - scaled.size(), '0') + scaled;
  }
  if (places == 0 && width <= kQuickWidth && scaled.size() < kQuickWidth) {
    return GroupedWholeText(negative, scaled, width);
  }

  std::string text = negative ? "-" : "";
  const std::size_t whole_digits = scaled.size() - static_cast<std::size_t>(places);
  text.append(scaled, 0, whole_digits);
  if (places > 0) {
    text += '.';
    text.append(scaled, whole_digits);
  }
  if (text.size() < width) text.insert(0, width - text.size(), kBlank);

  // Positions from 1, as the grouping rule counts them.
  int position = static_cast<int>(text.size()) - (places == 0 ? 2 : places + 3);
  int commas = 0;
  while (position > 1 && IsDigit(text[static_cast<std::size_t>(position - 2)])) {
    text.insert(static_cast<std::size_t>(position - 1), 1, ',');
    ++commas;
    position -= 3;
  }
  for (int i = 0; i < commas; ++i) {
    if (!text.empty() && text.front() == kBlank) text.erase(0, 1);
  }
  return CutText(text);
}

namespace {

constexpr std::array<std::array<char, 3>, 1000> MakeThreeDigits() {
  std::array<std::array<char, 3>, 1000> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)};
  }
  return table;
}

constexpr std::array<std::array<char, 3>, 1000> kThreeDigits = MakeThreeDigits();

}  // namespace

std::string_view WholeAmountText(const Real48& x, AmountBuffer& buffer) {
  return WholeAmountText(DecodeReal48(x), buffer);
}

std::string_view WholeAmountText(double value, AmountBuffer& buffer) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e11) {
    const std::string text = RealToText(ToReal48(value), 10, 0);
    const std::string_view trimmed = TrimmedLeft(text);
    const std::size_t size = std::min(trimmed.size(), buffer.size());
    std::memcpy(buffer.data(), trimmed.data(), size);
    return {buffer.data(), size};
  }
  // As ScaledRoundedDigits's common case; a whole number padded to ten
  // places groups as every whole number does, the blanks trimmed after.
  const auto whole = static_cast<std::uint64_t>(magnitude);
  const double fraction = magnitude - static_cast<double>(whole);
  std::uint64_t n = whole + (fraction >= 0.5 ? 1 : 0);
  // Three digits a step, from the right, a comma before each group but the first.
  char* out = buffer.data() + buffer.size();
  for (; n >= 1000; n /= 1000) {
    out -= 4;
    out[0] = ',';
    std::memcpy(out + 1, kThreeDigits[n % 1000].data(), 3);
  }
  const std::array<char, 3>& first = kThreeDigits[n];
  // All three stored, the leading zeros then stepped over: a copy of a
  // fixed size is a store, not a call.
  out -= 3;
  std::memcpy(out, first.data(), 3);
  out += n >= 100 ? 0 : n >= 10 ? 1 : 2;
  if (value < 0.0) *--out = '-';
  return {out, static_cast<std::size_t>(buffer.data() + buffer.size() - out)};
}

bool ParseInteger(std::string_view text, std::int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;

  // The negative side reaches one further, to 2147483648. Checking after each digit keeps
  // magnitude far inside 64 bits however long the text is, and leading zeros cost nothing.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (char c : text) {
    const int digit = base == 16 ? HexDigitValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Blanks inside the number vanish too, so "1 2" is 12. A result of 0 may be a real zero or a
// failure; ParseInteger tells them apart.
std::int32_t TextToInt(std::string_view text) {
  std::int32_t value = 0;
  if (!ParseInteger(RemoveSpaces(text), value)) return 0;
  return value;
}

}  // namespace vaultrax
