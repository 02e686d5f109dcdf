/*
 * Turns fields of raw record bytes into values and back. General helpers handle counted texts,
 * 16-bit integers, doubles and 6-byte reals at a given offset; the named accessors below them
 * supply the offsets from the header. They change the record in memory and no file, so a caller
 * reads a record, sets fields and then writes it out itself. Offsets are checked by assert or not
 * at all, so the layout constants have to be right.
 */
#include "gamedata/records.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace vaultrax {

// Copies the characters, so the result stays good after the record is reused, unlike
// TextFieldView's.
std::string ReadTextField(std::span<const std::uint8_t> record, TextField field) {
  return std::string(TextFieldView(record, field));
}

std::string_view TextFieldView(std::span<const std::uint8_t> record, TextField field) {
  assert(field.end() <= record.size());
  // A stored length of 200 in a field of 160 gives 160 characters, so a damaged length byte cannot
  // reach into the next field.
  const std::size_t length = std::min<std::size_t>(record[field.offset], field.capacity);
  return {reinterpret_cast<const char*>(record.data() + field.offset + 1), length};
}

std::span<const std::uint8_t> CountedText(std::span<const std::uint8_t> record, TextField field) {
  assert(field.end() <= record.size());
  // The clamp limits the span, not the length byte in it: a stored 200 with capacity 160 gives 161
  // bytes, the first still 200.
  return record.subspan(field.offset, 1 + std::min<std::size_t>(record[field.offset], field.capacity));
}

void WriteTextField(std::span<std::uint8_t> record, TextField field, std::string_view text) {
  assert(field.end() <= record.size());
  const std::size_t length = std::min(text.size(), field.capacity);
  // The length fits one byte only while the capacity is at most 255, the largest used in the
  // header. A text of 170 for a field of 160 is stored as 160.
  record[field.offset] = static_cast<std::uint8_t>(length);
  // Bytes as they are: memcpy, where a copy from char would go a byte at a
  // time. An empty text may have no bytes at all to point at.
  if (length > 0) std::memcpy(record.data() + field.offset + 1, text.data(), length);
}

std::uint16_t ReadUint16(std::span<const std::uint8_t> record, std::size_t offset) {
  return static_cast<std::uint16_t>(ReadLittleEndian(record, offset, 2));
}

void WriteUint16(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value) {
  WriteLittleEndian(record, offset, value, 2);
}

std::int16_t ReadInt16(std::span<const std::uint8_t> record, std::size_t offset) {
  // The same 16 bits taken as signed: bytes FE FF read as 65,534 and become -2.
  return static_cast<std::int16_t>(ReadUint16(record, offset));
}

void WriteInt16(std::span<std::uint8_t> record, std::size_t offset, std::int16_t value) {
  WriteUint16(record, offset, static_cast<std::uint16_t>(value));
}

void WriteDouble(std::span<std::uint8_t> record, std::size_t offset, double value) {
  // Stores the bit pattern of the double, which ReadDouble turns back into exactly the same value.
  WriteLittleEndian(record, offset, std::bit_cast<std::uint64_t>(value), sizeof(double));
}

Real48 ReadReal48(std::span<const std::uint8_t> record, std::size_t offset) {
  Real48 value;
  // The 6 bytes are copied without decoding, so credits read and written back unchanged keep their
  // exact bytes. The caller must make sure that offset + 6 lies within the record.
  std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(offset), kReal48Size, value.bytes.begin());
  return value;
}

void WriteReal48(std::span<std::uint8_t> record, std::size_t offset, const Real48& value) {
  std::copy(value.bytes.begin(), value.bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::int16_t InitialGameDay(const ConfigRecord& config) { return ReadInt16(config.bytes, kInitialGameDayOffset); }
std::uint16_t PlayerRecordCount(const ConfigRecord& config) { return ReadUint16(config.bytes, kPlayerRecordCountOffset); }
std::int16_t GameDay(const ConfigRecord& config) { return ReadInt16(config.bytes, kGameDayOffset); }
// Changes the record in memory alone; the configuration file keeps its old day until the record is
// written.
void SetGameDay(ConfigRecord& config, std::int16_t day) { WriteInt16(config.bytes, kGameDayOffset, day); }

// A length byte cannot exceed this field's capacity of 255, so here the clamp never shortens the
// name.
std::string PlayerName(const PlayerRecord& player) { return ReadTextField(player.bytes, kPlayerName); }
void SetBankBalance(PlayerRecord& player, double balance) { WriteDouble(player.bytes, kBankBalanceOffset, balance); }

std::string AlienName(const AlienRecord& alien) { return ReadTextField(alien.bytes, kAlienName); }
std::int16_t Alignment(const AlienRecord& alien) { return ReadInt16(alien.bytes, kAlignmentOffset); }
Real48 Credits(const AlienRecord& alien) { return ReadReal48(alien.bytes, kCreditsOffset); }
void SetCredits(AlienRecord& alien, const Real48& credits) { WriteReal48(alien.bytes, kCreditsOffset, credits); }

// A new MessageRecord is all zeros, so the bytes after its text are zero; a reused one keeps the
// end of a longer earlier text there.
void SetMessageText(MessageRecord& message, std::string_view text) { WriteTextField(message.bytes, kMessageText, text); }
void SetMessageCode(MessageRecord& message, std::int16_t code) { WriteInt16(message.bytes, kMessageCodeOffset, code); }
void SetMessageTime(MessageRecord& message, std::string_view time) { WriteTextField(message.bytes, kMessageTime, time); }
// The field holds 8 characters: a date of 10 would lose its last two.
void SetMessageDate(MessageRecord& message, std::string_view date) { WriteTextField(message.bytes, kMessageDate, date); }

void SetNewsText(NewsRecord& news, std::string_view text) { WriteTextField(news.bytes, kNewsText, text); }
void SetNewsTime(NewsRecord& news, std::string_view time) { WriteTextField(news.bytes, kNewsTime, time); }
void SetNewsDate(NewsRecord& news, std::string_view date) { WriteTextField(news.bytes, kNewsDate, date); }

}  // namespace vaultrax
