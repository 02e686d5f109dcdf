/*
 * Checks the 32-bit and 64-bit FNV-1a hashes against known values, against a byte-at-a-time loop
 * written out in the test, and, for a 64-bit word, against the hash of its eight stored bytes.
 * Bytes views a text as the unsigned bytes the hashes take. The tests share no state and can run
 * in any order.
 */
#include "recovery/fnv1a.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gamedata/little_endian.h"

namespace vaultrax {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published FNV-1a values: every journal's checks and identities are
// made of them.
TEST(Fnv1aTest, KnownValues) {
  struct Row {
    std::string_view text;
    std::uint32_t fnv32;
    std::uint64_t fnv64;
  };
  for (const Row& row : {Row{"", 0x811c9dc5u, 0xcbf29ce484222325u}, Row{"a", 0xe40c292cu, 0xaf63dc4c8601ec8cu},
                         Row{"foobar", 0xbf9cf968u, 0x85944171f73967e8u}}) {
    EXPECT_EQ(Fnv1a32(Bytes(row.text)), row.fnv32) << row.text;
    EXPECT_EQ(Fnv1a64(Bytes(row.text)), row.fnv64) << row.text;
  }
}

// Eight bytes a turn and the tail after them: every length, and pieces
// taken in order, hash as the byte-wise definition does.
TEST(Fnv1aTest, EveryLengthHashesByteByByte) {
  // Forty-one bytes are five turns of eight and one over, so the sizes 0 to 41 meet each tail
  // length from 0 to 7 at least five times.
  std::vector<std::uint8_t> bytes(41);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    const auto piece = std::span<const std::uint8_t>(bytes).first(size);
    std::uint32_t h32 = kFnv32Start;
    std::uint64_t h64 = kFnv64Start;
    for (const std::uint8_t b : piece) {
      h32 = (h32 ^ b) * 0x01000193u;
      h64 = (h64 ^ b) * 0x100000001b3u;
    }
    EXPECT_EQ(Fnv1a32(piece), h32) << size;
    EXPECT_EQ(Fnv1a64(piece), h64) << size;
    // A hash handed in as the start is carried on from: at size 41 the first 13 bytes are hashed,
    // then the other 28 from that result.
    EXPECT_EQ(Fnv1a64(piece.subspan(size / 3), Fnv1a64(piece.first(size / 3))), h64) << size;
  }
}

TEST(Fnv1aTest, AWordHashesAsItsLittleEndianBytes) {
  for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{4096 + 12 * 7}, std::uint64_t{0xFFFFFFFFu},
                                    std::uint64_t{1} << 32, 0x0123456789abcdefu, ~std::uint64_t{0}}) {
    std::array<std::uint8_t, 8> stored{};
    WriteLittleEndian(stored, 0, value, stored.size());
    EXPECT_EQ(Fnv1a32OfLittleEndian(value), Fnv1a32(stored)) << value;
    EXPECT_EQ(Fnv1a32OfLittleEndian(value, 77), Fnv1a32(stored, 77)) << value;
  }
}

}  // namespace
}  // namespace vaultrax
