/*
 * Checks that the record accessors decode the right bytes and that setters leave the rest of a
 * record alone. The setter tests fill a record with random bytes, change one field in a copy and
 * compare the two byte by byte. The other tests place bytes at literal offsets, or read them
 * there, so a wrong offset constant in records.h fails here instead of cancelling out between
 * reader and writer.
 */
#include "gamedata/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>

namespace vaultrax {
namespace {

// The same seed gives the same bytes on every run, because the standard fixes the output of
// mt19937, so a failing seed can be replayed. Each byte keeps the low 8 bits of one draw.
template <typename Record>
Record RandomRecord(std::uint32_t seed) {
  std::mt19937 random(seed);
  Record record;
  for (auto& byte : record.bytes) byte = static_cast<std::uint8_t>(random());
  return record;
}

// Lists the offsets in ascending order. A byte rewritten with the value it already had does not
// appear, so the list can be shorter than the field that was set.
template <typename Record>
std::vector<std::size_t> ChangedOffsets(const Record& before, const Record& after) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.bytes.size(); ++i) {
    if (before.bytes[i] != after.bytes[i]) changed.push_back(i);
  }
  return changed;
}

TEST(RecordsTest, SettingBankBalanceChangesOnlyItsEightBytes) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    const auto before = RandomRecord<PlayerRecord>(seed);
    auto after = before;
    // The new value differs from the old one, so reading it back proves that a write took place.
    SetBankBalance(after, BankBalance(before) == 1234.5 ? 99.0 : 1234.5);
    for (std::size_t offset : ChangedOffsets(before, after)) {
      EXPECT_GE(offset, 1363u);
      EXPECT_LE(offset, 1370u);
    }
    EXPECT_EQ(BankBalance(after), BankBalance(before) == 1234.5 ? 99.0 : 1234.5);
  }
}

TEST(RecordsTest, SettingCreditsChangesOnlyItsSixBytes) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    const auto before = RandomRecord<AlienRecord>(seed);
    auto after = before;
    Real48 credits;
    credits.bytes = {0x95, 0, 0, 0, 0x24, 0x74};
    SetCredits(after, credits);
    // A lower bound is enough: Credits run from 70 to 75 and the record ends there.
    for (std::size_t offset : ChangedOffsets(before, after)) EXPECT_GE(offset, 70u);
    EXPECT_EQ(Credits(after).bytes, credits.bytes);
  }
}

TEST(RecordsTest, SettingGameDayChangesOnlyOffset148) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const auto before = RandomRecord<ConfigRecord>(seed);
    auto after = before;
    // The XOR flips the lowest bit of both bytes, so both must change whatever the seed gave:
    // 0x0010 becomes 0x0111. That lets the test expect the exact list of offsets.
    SetGameDay(after, static_cast<std::int16_t>(GameDay(before) ^ 0x0101));
    EXPECT_EQ(ChangedOffsets(before, after), (std::vector<std::size_t>{148, 149}));
  }
}

TEST(RecordsTest, FieldsDecodeLittleEndian) {
  ConfigRecord config;
  config.bytes[61] = 0xF4;  // 500
  config.bytes[62] = 0x01;
  config.bytes[127] = 0xFF;  // 65535: unsigned
  config.bytes[128] = 0xFF;
  config.bytes[148] = 0xFF;  // -1: signed
  config.bytes[149] = 0xFF;
  EXPECT_EQ(InitialGameDay(config), 500);
  EXPECT_EQ(PlayerRecordCount(config), 65535);
  EXPECT_EQ(GameDay(config), -1);

  PlayerRecord player;
  // 1.0 is 0x3FF0000000000000, so its two nonzero bytes come last when stored low byte first.
  const std::uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  std::copy(std::begin(one), std::end(one), player.bytes.begin() + 1363);
  player.bytes[42] = 7;
  EXPECT_EQ(BankBalance(player), 1.0);
  EXPECT_EQ(ActiveFlag(player), 7);

  AlienRecord alien;
  alien.bytes[68] = 0xFE;
  alien.bytes[69] = 0xFF;
  EXPECT_EQ(Alignment(alien), -2);
}

TEST(RecordsTest, NamesKeepTheirLengthWithinTheField) {
  PlayerRecord player;
  player.bytes[0] = 255;
  std::fill(player.bytes.begin() + 1, player.bytes.begin() + 256, 'x');
  EXPECT_EQ(PlayerName(player), std::string(255, 'x'));

  // A damaged length byte never reaches past the alien's name field.
  AlienRecord alien;
  alien.bytes[0] = 255;
  // The fill runs on through Alignment and Credits to the record's end, so reading past the name
  // would show up as more than 67 letters.
  std::fill(alien.bytes.begin() + 1, alien.bytes.end(), 'y');
  EXPECT_EQ(AlienName(alien), std::string(67, 'y'));
  alien.bytes[0] = 3;
  EXPECT_EQ(AlienName(alien), "yyy");
}

TEST(RecordsTest, BuiltRecordsCutTextsToTheirFields) {
  MessageRecord message;
  SetMessageText(message, std::string(200, 'm'));
  // 513 is 2 * 256 + 1, so its bytes are 1 and 2, and a swapped order would be noticed.
  SetToPlayer(message, 513);
  SetMessageCode(message, -4);
  // The first 11 characters end with "pm"; the field has no room for the rest.
  SetMessageTime(message, " 2:05:09 pm and more");
  SetMessageDate(message, "03-12-02");
  EXPECT_EQ(message.bytes[0], 160);
  EXPECT_EQ(ReadTextField(message.bytes, kMessageText), std::string(160, 'm'));
  EXPECT_EQ(message.bytes[161], 1);
  EXPECT_EQ(message.bytes[162], 2);
  EXPECT_EQ(message.bytes[163], 0xFC);
  EXPECT_EQ(message.bytes[164], 0xFF);
  EXPECT_EQ(ReadTextField(message.bytes, kMessageTime), " 2:05:09 pm");
  EXPECT_EQ(ReadTextField(message.bytes, kMessageDate), "03-12-02");

  NewsRecord news;
  SetNewsText(news, "~cHello");
  SetNewsTime(news, " 2:05:09 PM");
  SetNewsDate(news, "03/12/02");
  // The text's 7 characters fill bytes 1 to 7, which makes byte 8 the first one the setter must
  // leave alone.
  EXPECT_EQ(news.bytes[0], 7);
  EXPECT_EQ(news.bytes[161], 11);
  EXPECT_EQ(news.bytes[173], 8);
  EXPECT_EQ(ReadTextField(news.bytes, kNewsDate), "03/12/02");
  // Nothing past the text's length is touched: a fresh record stays zero there.
  EXPECT_EQ(news.bytes[8], 0);
}

// The balance is the eight bytes at 1363, little-endian IEEE 754, carried bit
// for bit: a NaN keeps its sign and payload.
TEST(RecordsTest, BankBalanceIsTheIeeeBytesAtItsOffset) {
  // In order: zero, negative zero, 1.0, an ordinary negative number, infinity, a negative quiet
  // NaN, a signaling NaN with a payload, and the smallest subnormal.
  const std::uint64_t cases[] = {0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xC05EDD2F1A9FBE77,
                                 0x7FF0000000000000, 0xFFF8000000000001, 0x7FF4000000000ABC, 0x0000000000000001};
  for (const std::uint64_t bits : cases) {
    PlayerRecord player = RandomRecord<PlayerRecord>(static_cast<std::uint32_t>(bits));
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    std::copy(std::begin(bytes), std::end(bytes), player.bytes.begin() + 1363);
    // Compared as integers, because a NaN is unequal to itself and negative zero equals zero when
    // compared as doubles.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(BankBalance(player)), bits) << std::hex << bits;
    PlayerRecord written;
    SetBankBalance(written, std::bit_cast<double>(bits));
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), written.bytes.begin() + 1363)) << std::hex << bits;
  }
}

}  // namespace
}  // namespace vaultrax
