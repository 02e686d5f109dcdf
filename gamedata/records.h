// The host game's record layouts. A record is its raw bytes; the named
// fields are read and written through accessors, so a record read and
// written back changes only the fields the program sets.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gamedata/little_endian.h"
#include "text/real48.h"

namespace vaultrax {

// A counted string inside a record: a length byte, then capacity bytes.
struct TextField {
  std::size_t offset;
  std::size_t capacity;
  constexpr std::size_t end() const { return offset + 1 + capacity; }
};

// The length byte is clamped to the capacity: never read past the field.
std::string ReadTextField(std::span<const std::uint8_t> record, TextField field);
// The same text seen in place, valid while the record is.
std::string_view TextFieldView(std::span<const std::uint8_t> record, TextField field);
// The field as stored, its length byte and its characters (the length
// clamped to the capacity): what the journal knows a record by.
std::span<const std::uint8_t> CountedText(std::span<const std::uint8_t> record, TextField field);
// Cuts the text to the capacity; the bytes past its length stay as they are.
void WriteTextField(std::span<std::uint8_t> record, TextField field, std::string_view text);

std::uint16_t ReadUint16(std::span<const std::uint8_t> record, std::size_t offset);
void WriteUint16(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value);
std::int16_t ReadInt16(std::span<const std::uint8_t> record, std::size_t offset);
void WriteInt16(std::span<std::uint8_t> record, std::size_t offset, std::int16_t value);
inline double ReadDouble(std::span<const std::uint8_t> record, std::size_t offset) {
  return std::bit_cast<double>(ReadLittleEndian(record, offset, sizeof(double)));
}
void WriteDouble(std::span<std::uint8_t> record, std::size_t offset, double value);
Real48 ReadReal48(std::span<const std::uint8_t> record, std::size_t offset);
void WriteReal48(std::span<std::uint8_t> record, std::size_t offset, const Real48& value);

// TWCFIG.DAT: one record.
inline constexpr std::size_t kConfigRecordSize = 354;
inline constexpr std::size_t kInitialGameDayOffset = 61;
inline constexpr std::size_t kPlayerRecordCountOffset = 127;
inline constexpr std::size_t kGameDayOffset = 148;

struct ConfigRecord {
  std::array<std::uint8_t, kConfigRecordSize> bytes{};
};
static_assert(sizeof(ConfigRecord) == kConfigRecordSize);
static_assert(kGameDayOffset + 2 <= kConfigRecordSize);

std::int16_t InitialGameDay(const ConfigRecord& config);
std::uint16_t PlayerRecordCount(const ConfigRecord& config);
std::int16_t GameDay(const ConfigRecord& config);
void SetGameDay(ConfigRecord& config, std::int16_t day);

// TWUSER.DAT: one record per player.
inline constexpr std::size_t kPlayerRecordSize = 1426;
inline constexpr TextField kPlayerName{0, 255};  // the record has room for a full length byte
inline constexpr std::size_t kActiveFlagOffset = 42;
inline constexpr std::size_t kBankBalanceOffset = 1363;

struct PlayerRecord {
  std::array<std::uint8_t, kPlayerRecordSize> bytes{};
};
static_assert(sizeof(PlayerRecord) == kPlayerRecordSize);
static_assert(kPlayerName.end() <= kPlayerRecordSize);
static_assert(kBankBalanceOffset + 8 <= kPlayerRecordSize);

std::string PlayerName(const PlayerRecord& player);
// The name as stored, in place: no copy for every test of a player. Inline,
// with the flag: both passes of the night look at every player.
inline std::string_view PlayerNameBytes(const PlayerRecord& player) {
  const std::size_t length = std::min<std::size_t>(player.bytes[kPlayerName.offset], kPlayerName.capacity);
  return {reinterpret_cast<const char*>(player.bytes.data() + kPlayerName.offset + 1), length};
}
inline std::uint8_t ActiveFlag(const PlayerRecord& player) { return player.bytes[kActiveFlagOffset]; }
// Inline: the night reads it a few times per victim.
inline double BankBalance(const PlayerRecord& player) { return ReadDouble(player.bytes, kBankBalanceOffset); }
void SetBankBalance(PlayerRecord& player, double balance);

// ALIENS.DAT: one record per alien.
inline constexpr std::size_t kAlienRecordSize = 76;
// The aliens that can rob: records 1 to 32 of ALIENS.DAT.
inline constexpr std::uint16_t kFirstRobber = 1;
inline constexpr std::uint16_t kLastRobber = 32;
inline constexpr TextField kAlienName{0, 67};  // its text ends before Alignment
inline constexpr std::size_t kAlignmentOffset = 68;
inline constexpr std::size_t kCreditsOffset = 70;

struct AlienRecord {
  std::array<std::uint8_t, kAlienRecordSize> bytes{};
};
static_assert(sizeof(AlienRecord) == kAlienRecordSize);
static_assert(kAlienName.end() == kAlignmentOffset);
static_assert(kCreditsOffset + kReal48Size == kAlienRecordSize);

std::string AlienName(const AlienRecord& alien);
std::int16_t Alignment(const AlienRecord& alien);
Real48 Credits(const AlienRecord& alien);
void SetCredits(AlienRecord& alien, const Real48& credits);

// TWSMF.DAT: one message to one player.
inline constexpr std::size_t kMessageRecordSize = 186;
inline constexpr TextField kMessageText{0, 160};
inline constexpr std::size_t kToPlayerOffset = 161;
inline constexpr std::size_t kMessageCodeOffset = 163;
inline constexpr TextField kMessageTime{165, 11};
inline constexpr TextField kMessageDate{177, 8};

struct MessageRecord {
  std::array<std::uint8_t, kMessageRecordSize> bytes{};
};
static_assert(sizeof(MessageRecord) == kMessageRecordSize);
static_assert(kMessageText.end() == kToPlayerOffset);
static_assert(kMessageCodeOffset + 2 == kMessageTime.offset);
static_assert(kMessageTime.end() == kMessageDate.offset);
static_assert(kMessageDate.end() == kMessageRecordSize);

void SetMessageText(MessageRecord& message, std::string_view text);
// Inline: two a victim.
inline void SetToPlayer(MessageRecord& message, std::uint16_t player_number) {
  WriteLittleEndian(message.bytes, kToPlayerOffset, player_number, 2);
}
void SetMessageCode(MessageRecord& message, std::int16_t code);
void SetMessageTime(MessageRecord& message, std::string_view time);
void SetMessageDate(MessageRecord& message, std::string_view date);

// TWOPENG.DAT: one line of news.
inline constexpr std::size_t kNewsRecordSize = 182;
inline constexpr TextField kNewsText{0, 160};
inline constexpr TextField kNewsTime{161, 11};
inline constexpr TextField kNewsDate{173, 8};

struct NewsRecord {
  std::array<std::uint8_t, kNewsRecordSize> bytes{};
};
static_assert(sizeof(NewsRecord) == kNewsRecordSize);
static_assert(kNewsText.end() == kNewsTime.offset);
static_assert(kNewsTime.end() == kNewsDate.offset);
static_assert(kNewsDate.end() == kNewsRecordSize);

void SetNewsText(NewsRecord& news, std::string_view text);
void SetNewsTime(NewsRecord& news, std::string_view time);
void SetNewsDate(NewsRecord& news, std::string_view date);

}  // namespace vaultrax
