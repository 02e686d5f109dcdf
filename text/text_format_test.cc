/*
 * Checks trimming, cutting, integer and real formatting, and integer parsing, mostly with tables
 * of inputs and exact expected texts. Real formatting is also compared with ReferenceText, which
 * works on decimal strings and shares no code with the formatter. WholeAmountText is in turn held
 * against RealToText, so its correctness rests on the earlier comparisons. The random values come
 * from fixed seeds, and a failure can be repeated.
 */
#include "text/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vaultrax {
namespace {

// Literals are rounded to 40 significant bits here, so a value such as 0.1 reaches the formatter
// as its nearest Real48.
Real48 Real(double x) {
  Real48 value;
  EXPECT_TRUE(EncodeReal48(x, value)) << x;
  return value;
}

TEST(TrimTest, OnlyCharacter32IsABlank) {
  EXPECT_EQ(TrimLeft("   "), "");
  EXPECT_EQ(TrimRight("   "), "");
  EXPECT_EQ(TrimRight(" ab  "), " ab");
  EXPECT_EQ(TrimLeft("  ab "), "ab ");
  EXPECT_EQ(TrimRight("ab\t"), "ab\t");
  EXPECT_EQ(TrimLeft("\tab"), "\tab");
  EXPECT_EQ(RemoveSpaces(" 1 2\t3 "), "12\t3");
}

TEST(CutTextTest, ResultsAreCutTo255) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(CutText("abc", 2), "ab");
  EXPECT_EQ(CutText(long_text), std::string(255, 'x'));
  EXPECT_EQ(TrimRight(long_text).size(), 255u);
  EXPECT_EQ(RemoveSpaces(long_text).size(), 255u);
  // Padding comes before the cut: 299 blanks and the 5 are made, and the first 255 characters
  // kept, so the digit itself is lost.
  EXPECT_EQ(IntToText(5, 300), std::string(255, ' '));
}

TEST(IntToTextTest, PadsToWidthAndNeverCuts) {
  struct Case {
    std::int32_t n;
    std::int16_t width;
    const char* text;
  };
  const Case cases[] = {
      {5, 2, " 5"},
      {12345, 2, "12345"},
      {-5, 4, "  -5"},
      {0, 0, "0"},
      {7, -3, "7"},
      {std::numeric_limits<std::int32_t>::min(), 0, "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), 11, " 2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToText(c.n, c.width), c.text) << c.n << " width " << c.width;
}

TEST(RealToTextTest, RoundsGroupsAndEatsBlanks) {
  struct Case {
    double x;
    std::uint8_t width;
    std::uint8_t decimals;
    const char* text;
  };
  // The two cases of -1234567 show the limit on eaten blanks. Width 8 leaves no blank and width 9
  // leaves one for two commas, so both end up ten characters long.
  const Case cases[] = {
      // Amounts of credits.
      {1234567, 10, 0, " 1,234,567"},
      {999, 10, 0, "       999"},
      {1000, 10, 0, "     1,000"},
      {2000000, 10, 0, " 2,000,000"},
      {12345678901, 10, 0, "12,345,678,901"},
      {0.4, 10, 0, "         0"},
      {123456, 0, 0, "123,456"},
      // No comma after the minus sign; blanks eaten only while there are any.
      {-123456, 10, 0, "  -123,456"},
      {-1234567, 8, 0, "-1,234,567"},
      {-1234567, 9, 0, "-1,234,567"},
      {-12345678901, 10, 0, "-12,345,678,901"},
      // Halves away from zero.
      {250.5, 10, 0, "       251"},
      {0.5, 0, 0, "1"},
      {-0.5, 0, 0, "-1"},
      {2.5, 0, 0, "3"},
      {0.125, 0, 2, "0.13"},
      {-0.4, 0, 0, "-0"},
      {-0.001, 0, 2, "-0.00"},
      // Eleven significant digits; whole digits beyond them show as 0.
      {123456789012345, 0, 0, "123,456,789,010,000"},
      {123456789015, 0, 0, "123,456,789,020"},
      {123456789014, 0, 0, "123,456,789,010"},
      {999999999995, 0, 0, "1,000,000,000,000"},
      {99999999999.5, 0, 0, "100,000,000,000"},
      {1e30, 0, 0, "1,000,000,000,000,000,000,000,000,000,000"},
      {1.0 / 3, 0, 12, "0.333333333330"},
      // Decimals, capped at 24.
      {1234567.891, 0, 2, "1,234,567.89"},
      {1234.5678, 10, 1, "   1,234.6"},
      {0, 5, 2, " 0.00"},
      {0.1, 0, 24, "0.100000000000000000000000"},
      {0.1, 0, 200, "0.100000000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealToText(Real(c.x), c.width, c.decimals), c.text)
        << c.x << " width " << int{c.width} << " decimals " << int{c.decimals};
  }
}

TEST(RealToTextTest, ZeroExponentIsZeroWhateverTheOtherBytes) {
  // The top bit of byte 5 is set as well, so this also shows that a zero never gets a minus sign.
  const Real48 zero{{0x00, 0xFF, 0x12, 0x34, 0x56, 0xFF}};
  EXPECT_EQ(RealToText(zero, 3, 0), "  0");
}

// An independent reading of the rules on decimal strings: the exact value by
// halving or doubling digit by digit, rounding by adding a half unit.
std::string DoubleDigits(const std::string& digits) {
  std::string result;
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int d = (*it - '0') * 2 + carry;
    result.insert(result.begin(), static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  // The carry is at most 1, since 9 * 2 + 1 = 19. "95" gives 0 carry 1, then 9 carry 1, and so
  // "190".
  if (carry != 0) result.insert(result.begin(), '1');
  return result;
}

std::string ReferenceText(const Real48& x, int decimals) {
  if (decimals > 24) decimals = 24;
  std::uint64_t mantissa = 0;
  for (int i = 5; i >= 1; --i) mantissa = mantissa * 256 + x.bytes[i];
  // The remainder removes the sign bit along with anything above the 39 stored bits; the addition
  // puts the implied 1 back.
  mantissa = mantissa % (std::uint64_t{1} << 39) + (std::uint64_t{1} << 39);
  const bool negative = x.bytes[5] >= 0x80;
  int exponent = x.bytes[0] - 168;

  std::string whole = std::to_string(mantissa);
  std::string fraction;
  for (; exponent > 0; --exponent) whole = DoubleDigits(whole);
  // Long division by 2 across whole and fraction together. "5" gives 2 remainder 1, and the
  // remainder becomes one more digit 5: 2.5. The whole part keeps its length, leading zeros
  // included, so the point stays in place.
  for (; exponent < 0; ++exponent) {
    std::string all = whole + fraction;
    std::string halved;
    int remainder = 0;
    for (char c : all) {
      const int d = remainder * 10 + (c - '0');
      halved += static_cast<char>('0' + d / 2);
      remainder = d % 2;
    }
    if (remainder != 0) halved += '5';
    whole = halved.substr(0, whole.size());
    fraction = halved.substr(whole.size());
  }

  std::string all = whole + fraction;
  const std::size_t point = whole.size();
  // Leading zeros left by halving do not count as significant. A nonzero digit is always found,
  // because the mantissa has its implied 1.
  const std::size_t first = all.find_first_not_of('0');
  const std::size_t cut = std::min(first + 11, point + static_cast<std::size_t>(decimals));
  // Makes sure that the digit at cut exists and that there are enough decimals to keep, even when
  // the exact expansion is shorter.
  all.resize(std::max(all.size(), point + decimals + 1), '0');
  const bool up = all[cut] >= '5';
  for (std::size_t i = cut; i < all.size(); ++i) all[i] = '0';
  all.resize(point + decimals);
  if (up) {
    std::size_t i = cut;
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) {
      all.insert(all.begin(), '1');
    } else {
      ++all[i - 1];
    }
  }
  // Counted from the end, because a carry may have put a new digit in front and moved the point.
  const std::size_t whole_size = all.size() - decimals;
  std::string whole_part = all.substr(0, whole_size);
  // For a whole part of zeros the search finds nothing, and the minimum then leaves a single 0.
  whole_part.erase(0, std::min(whole_part.find_first_not_of('0'), whole_part.size() - 1));
  std::string text(negative ? 1 : 0, '-');
  text += whole_part;
  if (decimals > 0) text.append(".").append(all, whole_size);
  return text;
}

TEST(RealToTextTest, MatchesExactReferenceOnRandomValues) {
  std::mt19937_64 random(20240601);
  for (int n = 0; n < 3000; ++n) {
    Real48 x;
    std::uint64_t bits = random();
    for (int i = 1; i <= 5; ++i, bits >>= 8) x.bytes[i] = static_cast<std::uint8_t>(bits);
    // Short mantissas make exact halves; every other value is spread over
    // the whole range or over the amounts credits usually take.
    if (n % 3 == 0) {
      x.bytes[1] = x.bytes[2] = 0;
      x.bytes[3] &= 0x80;
    }
    // The exponent byte is never 0, a case ReferenceText does not handle. The second range, 120 to
    // 169, covers magnitudes from 2^-9 to just under 2^41.
    x.bytes[0] = static_cast<std::uint8_t>(n % 2 == 0 ? 1 + bits % 255 : 120 + bits % 50);
    // 0 to 27, so some requests go past the cap of 24, which both sides apply.
    const int decimals = static_cast<int>(random() % 28);
    std::string text = RealToText(x, 0, static_cast<std::uint8_t>(decimals));
    std::erase(text, ',');
    ASSERT_EQ(text, ReferenceText(x, decimals)) << DecodeReal48(x) << " decimals " << decimals;
  }
}

// The quick text of an amount against the general one: every size of whole
// part, halves, the largest amounts past the quick path, signs and zero.
TEST(WholeAmountTextTest, IsRealToTextTrimmed) {
  std::mt19937_64 random(20261226);
  std::vector<Real48> values;
  // 99999999999.5 is still below 1e11 but rounds up to it, giving the quick path its longest
  // result; 1e11 itself already takes the other branch.
  for (const double v : {0.0, 0.5, 0.49999, 1.5, 999.5, 1000.0, 99999999999.4, 99999999999.5, 1e11, 1e12, 1e30}) {
    values.push_back(ToReal48(v));
    values.push_back(ToReal48(-v));
  }
  values.push_back(Real48{{0, 1, 2, 3, 4, 0x85}});
  for (int n = 0; n < 20000; ++n) {
    Real48 x;
    std::uint64_t bits = random();
    for (int i = 1; i <= 5; ++i, bits >>= 8) x.bytes[i] = static_cast<std::uint8_t>(bits);
    // The range 100 to 169 reaches from tiny fractions that round to 0 up to nearly 2^41, on both
    // sides of the 1e11 limit.
    x.bytes[0] = static_cast<std::uint8_t>(n % 4 == 0 ? 1 + bits % 255 : 100 + bits % 70);
    values.push_back(x);
  }
  for (const Real48& x : values) {
    AmountBuffer buffer;
    ASSERT_EQ(WholeAmountText(x, buffer), TrimLeft(RealToText(x, 10, 0))) << DecodeReal48(x);
  }
}

TEST(TextToIntTest, StandardConversionAfterRemovingBlanks) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // An expected 0 mostly stands for a rejected text. "$80000000" is rejected rather than wrapped
  // to a negative number, while the same digits after a minus sign are the lowest value allowed.
  const Case cases[] = {
      {" 1 2 ", 12},
      {"", 0},
      {"   ", 0},
      {"12a", 0},
      {"1\t", 0},
      {"1.0", 0},
      {"$1F", 31},
      {"$1f", 31},
      {"-$1F", -31},
      {"+$10", 16},
      {"$", 0},
      {"+", 0},
      {"-", 0},
      {"$-1", 0},
      {"--1", 0},
      {"0x1F", 0},
      {"-7", -7},
      {"+7", 7},
      {"000000000000000000012", 12},
      {"99999999999", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"-$80000000", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseIntegerTest, BlanksAreErrorsAndLeaveTheValue) {
  // A nonzero start makes a stray write of 0 visible. " 1" fails here although TextToInt would
  // accept it, since only that function removes blanks.
  std::int32_t value = 42;
  EXPECT_FALSE(ParseInteger(" 1", value));
  EXPECT_FALSE(ParseInteger("1 ", value));
  EXPECT_FALSE(ParseInteger("", value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(ParseInteger("-0", value));
  EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace vaultrax
