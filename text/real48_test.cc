#include "text/real48.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vaultrax {
namespace {

using Bytes = std::array<std::uint8_t, kReal48Size>;

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure the
// bytes are still the zeros value started with.
Bytes Encoded(double x) {
  Real48 value;
  EXPECT_TRUE(EncodeReal48(x, value)) << x;
  return value.bytes;
}

// The 40-bit mantissa (implied bit included) and the unbiased power of its
// lowest bit: value = mantissa * 2^power.
double Value(std::uint64_t mantissa, int power) { return std::ldexp(static_cast<double>(mantissa), power); }

constexpr std::uint64_t kLowest = std::uint64_t{1} << 39;

TEST(Real48Test, KnownBytes) {
  // 2000000 lies between 2^20 and 2^21, so byte 0 is 129 + 20 = 0x95. Its bits after the leading 1
  // begin 1110100 00100100, which are 0x74 and 0x24; the sign turns 0x74 into 0xF4.
  EXPECT_EQ(Encoded(2000000), (Bytes{0x95, 0x00, 0x00, 0x00, 0x24, 0x74}));
  EXPECT_EQ(Encoded(-2000000), (Bytes{0x95, 0x00, 0x00, 0x00, 0x24, 0xF4}));
  EXPECT_EQ(Encoded(1), (Bytes{0x81, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encoded(-0.75), (Bytes{0x80, 0, 0, 0, 0, 0xC0}));
  EXPECT_EQ(Encoded(0.0), Bytes{});
  EXPECT_EQ(Encoded(-0.0), Bytes{});
  EXPECT_EQ(DecodeReal48(Real48{{0x95, 0x00, 0x00, 0x00, 0x24, 0x74}}), 2000000.0);
  EXPECT_EQ(DecodeReal48(Real48{{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), 0.0);
}

TEST(Real48Test, EveryFortyBitValueRoundTrips) {
  std::mt19937_64 random(48);
  for (int n = 0; n < 5000; ++n) {
    Real48 value;
    std::uint64_t bits = random();
    // 1 to 255, never 0: a zero exponent byte decodes to 0 whatever follows, and encoding that
    // would not give the random bytes back.
    value.bytes[0] = static_cast<std::uint8_t>(1 + bits % 255);
    for (int i = 1; i <= 5; ++i) value.bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    const double x = DecodeReal48(value);
    ASSERT_EQ(Encoded(x), value.bytes) << x;
  }
  // The ends of the range.
  const double smallest = std::ldexp(1.0, -128);
  const double largest = Value(2 * kLowest - 1, 126 - 39);
  EXPECT_EQ(Encoded(smallest), (Bytes{0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encoded(-largest), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Real48Test, RoundsAtTheFortiethBitTiesAwayFromZero) {
  struct Case {
    double x;
    double expected;
  };
  // With kLowest = 2^39, the first case is 2^39 + 0.5, halfway between two neighbours. The cases
  // with 8192 cover the 13 bits the encoder drops: 4095 is just under half a unit, 4096 exactly
  // half.
  const Case cases[] = {
      // An even mantissa tells ties-away apart from ties-to-even.
      {Value(2 * kLowest + 1, -1), Value(kLowest + 1, 0)},
      {-Value(2 * kLowest + 1, -1), -Value(kLowest + 1, 0)},
      {Value(2 * kLowest + 3, -1), Value(kLowest + 2, 0)},
      {Value(4 * kLowest + 1, -2), Value(kLowest, 0)},
      {Value(4 * kLowest + 3, -2), Value(kLowest + 1, 0)},
      {Value(8192 * (kLowest + 1) + 4095, -13), Value(kLowest + 1, 0)},
      {Value(8192 * (kLowest + 1) + 4096, -13), Value(kLowest + 2, 0)},
      // Carry out of the mantissa into the exponent.
      {Value(4 * kLowest - 1, -1), Value(kLowest, 1)},
      {-Value(4 * kLowest - 1, -1), -Value(kLowest, 1)},
  };
  for (const Case& c : cases) {
    Real48 value;
    ASSERT_TRUE(EncodeReal48(c.x, value));
    EXPECT_EQ(DecodeReal48(value), c.expected) << std::hexfloat << c.x;
  }
  EXPECT_EQ(Encoded(Value(4 * kLowest - 1, -1))[0], 0x81 + 39 + 1);
}

TEST(Real48Test, TooSmallBecomesZero) {
  // Exactly half the smallest Real48, yet not rounded up to it: only the mantissa is rounded, and
  // the exponent byte would be 0.
  EXPECT_EQ(Encoded(std::ldexp(1.0, -129)), Bytes{});
  EXPECT_EQ(Encoded(-std::ldexp(1.0, -129)), Bytes{});
  EXPECT_EQ(Encoded(1e-300), Bytes{});
  EXPECT_EQ(Encoded(std::numeric_limits<double>::denorm_min()), Bytes{});
  // Rounding up to the smallest Real48 keeps it.
  EXPECT_EQ(Encoded(Value(4 * kLowest - 1, -168 - 1)), (Bytes{0x01, 0, 0, 0, 0, 0}));
}

TEST(Real48Test, TooLargeFailsAndLeavesTheValue) {
  // Just below 2^127. Rounding carries into the exponent, which would need byte 0 to be 256, so
  // the failure shows only after rounding.
  const double rounds_past_largest = Value(4 * kLowest - 1, 126 - 40);
  for (double x : {1.8e38, -1.8e38, rounds_past_largest, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    Real48 value{{1, 2, 3, 4, 5, 6}};
    EXPECT_FALSE(EncodeReal48(x, value)) << x;
    EXPECT_EQ(value.bytes, (Bytes{1, 2, 3, 4, 5, 6}));
  }
}

// The value of a Real48 made from a double, worked out on the double: the
// same bits as the encoding and its decoding, for every kind of value the
// format holds, ties and carries among them.
TEST(Real48Test, TheRoundedValueIsTheEncodedOnesDecoding) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2000000.0, 1e-40, -1e-40, 1e38, -1e38, 1.7e38,
                                std::numeric_limits<double>::denorm_min(), std::ldexp(1.0, -129), std::ldexp(1.0, -128),
                                std::ldexp(1.0, -130), std::ldexp(1.0, 126)};
  for (const std::uint64_t mantissa : {kLowest, 2 * kLowest - 1}) {
    for (const double half : {0.5, 0.49999999, 0.50000001}) {
      values.push_back(Value(mantissa, -20) + std::ldexp(half, -20));
      values.push_back(-(Value(mantissa, -20) + std::ldexp(half, -20)));
      values.push_back(Value(mantissa, -168) + std::ldexp(half, -168));
    }
  }
  std::mt19937_64 random(48);
  for (int i = 0; i < 20000; ++i) {
    // Exponents across the format's range and a little past its bottom.
    const std::uint64_t exponent = 1023 - 140 + random() % 266;
    values.push_back(std::bit_cast<double>((random() & 0x800FFFFFFFFFFFFFu) | exponent << 52));
  }
  for (const double x : values) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(RoundedToReal48(x)), std::bit_cast<std::uint64_t>(DecodeReal48(ToReal48(x))))
        << std::hexfloat << x;
  }
}

TEST(Real48DeathTest, OverflowEndsTheProcess) {
  EXPECT_EXIT(ToReal48(1.8e38), testing::ExitedWithCode(205), "Floating point overflow");
}

// Bytes and value built from the format's definition alone: exponent
// biased by 129, 39 fraction bits under an implied 1, least significant
// byte first, the sign in the top bit of byte 5.
TEST(Real48Test, BytesAndValuesFollowTheFormatsDefinition) {
  std::mt19937_64 random(4848);
  for (int n = 0; n < 5000; ++n) {
    const std::uint64_t bits = random();
    const int exponent = 1 + static_cast<int>(bits % 255);
    const std::uint64_t fraction = (bits >> 8) & (kLowest - 1);
    const bool negative = ((bits >> 63) & 1) != 0;
    Bytes bytes{static_cast<std::uint8_t>(exponent)};
    for (int i = 1; i <= 5; ++i) bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
    if (negative) bytes[5] |= 0x80;
    const double magnitude = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -39), exponent - 129);
    const double x = negative ? -magnitude : magnitude;
    // Encoder and decoder are each compared with independently built values; an error mirrored in
    // both would pass the round trip but not this.
    ASSERT_EQ(ToReal48(x).bytes, bytes) << std::hexfloat << x;
    ASSERT_EQ(DecodeReal48(Real48{bytes}), x) << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace vaultrax
