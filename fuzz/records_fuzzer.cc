// Every record type decoded from arbitrary bytes, and every setter checked
// against a model image: the field reads back as written and no other byte
// of the record changes. Records live on the heap, exactly sized, so a read
// or write past one is a sanitizer report.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gamedata/records.h"
#include "text/real48.h"

namespace {

using namespace vaultrax;
using vaultrax::fuzz::InputReader;

// Bytes the image does not reach are zero and image bytes beyond N are dropped, so one image of
// arbitrary length can fill each of the record types.
template <std::size_t N>
void FillFrom(std::array<std::uint8_t, N>& bytes, const std::string& image) {
  bytes.fill(0);
  std::copy_n(image.begin(), std::min(image.size(), N), bytes.begin());
}

// Built from single bytes, so the result does not depend on the byte order of the host: 0x34 then
// 0x12 gives 0x1234. The caller must keep offset + 1 inside the span, as its operator[] is not
// required to check.
std::uint16_t LittleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint64_t LittleEndian64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint64_t value = 0;
  // Each byte is widened before the shift. As a plain int it could not be shifted by 32 or more.
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

// Reads a text field without ReadTextField, as the reference for it. The length byte may hold
// anything, so it is clamped: 200 in a field of capacity 40 gives 40 characters, not a read into
// the next field.
std::string CountedAt(std::span<const std::uint8_t> bytes, TextField field) {
  const std::size_t length = std::min<std::size_t>(bytes[field.offset], field.capacity);
  return std::string(reinterpret_cast<const char*>(bytes.data()) + field.offset + 1, length);
}

// What a text write must leave: the length byte and that many bytes.
void ModelWrite(std::span<std::uint8_t> bytes, TextField field, const std::string& text) {
  // Too long a text is cut to the capacity. Bytes after a shorter text keep their old content:
  // "AB" written over "HELLO" leaves 2, A, B, L, L, O. A setter that cleared the remainder would
  // fail the comparison of the whole record.
  const std::size_t length = std::min(text.size(), field.capacity);
  bytes[field.offset] = static_cast<std::uint8_t>(length);
  std::memcpy(bytes.data() + field.offset + 1, text.data(), length);
}

// Low byte first, the inverse of LittleEndian16. Signed fields are cast to unsigned by the caller,
// so -1 goes in as 0xFF 0xFF.
void ModelWrite16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void CheckConfig(const std::string& image, InputReader& input) {
  auto config = std::make_unique<ConfigRecord>();
  FillFrom(config->bytes, image);
  // Compared as unsigned, because a stored 0xFFFF comes back as day -1 and would never equal 65535
  // once both sides are promoted to int.
  FUZZ_CHECK(static_cast<std::uint16_t>(InitialGameDay(*config)) == LittleEndian16(config->bytes, 61));
  FUZZ_CHECK(PlayerRecordCount(*config) == LittleEndian16(config->bytes, 127));
  FUZZ_CHECK(static_cast<std::uint16_t>(GameDay(*config)) == LittleEndian16(config->bytes, 148));

  const auto day = static_cast<std::int16_t>(input.Uint16());
  // The copy is taken before the setter runs and gets the same change from the model, so comparing
  // all the bytes afterwards also catches a write outside the field.
  auto expected = config->bytes;
  ModelWrite16(expected, kGameDayOffset, static_cast<std::uint16_t>(day));
  SetGameDay(*config, day);
  FUZZ_CHECK(GameDay(*config) == day);
  FUZZ_CHECK(config->bytes == expected);
}

void CheckPlayer(const std::string& image, InputReader& input) {
  auto player = std::make_unique<PlayerRecord>();
  FillFrom(player->bytes, image);
  const std::string name = PlayerName(*player);
  FUZZ_CHECK(name.size() <= 255);
  FUZZ_CHECK(name == CountedAt(player->bytes, kPlayerName));
  FUZZ_CHECK(name.size() == player->bytes[0]);  // the whole length byte is room
  FUZZ_CHECK(ActiveFlag(*player) == player->bytes[kActiveFlagOffset]);
  std::uint64_t bits;
  // Compared by bits and not as doubles: a NaN never equals itself, and -0.0 equals 0.0 although
  // their bytes differ.
  const double balance = BankBalance(*player);
  std::memcpy(&bits, &balance, sizeof bits);
  FUZZ_CHECK(bits == LittleEndian64(player->bytes, kBankBalanceOffset));

  // Any bit pattern, NaN included, goes in and comes out as it is.
  const std::uint64_t new_bits = input.Uint64();
  double new_balance;
  std::memcpy(&new_balance, &new_bits, sizeof new_balance);
  auto expected = player->bytes;
  for (std::size_t i = 0; i < 8; ++i) expected[kBankBalanceOffset + i] = static_cast<std::uint8_t>(new_bits >> (8 * i));
  SetBankBalance(*player, new_balance);
  const double read_back = BankBalance(*player);
  std::memcpy(&bits, &read_back, sizeof bits);
  FUZZ_CHECK(bits == new_bits);
  FUZZ_CHECK(player->bytes == expected);
}

void CheckAlien(const std::string& image, InputReader& input) {
  auto alien = std::make_unique<AlienRecord>();
  FillFrom(alien->bytes, image);
  const std::string name = AlienName(*alien);
  FUZZ_CHECK(name.size() <= 67);
  FUZZ_CHECK(name == CountedAt(alien->bytes, kAlienName));
  FUZZ_CHECK(static_cast<std::uint16_t>(Alignment(*alien)) == LittleEndian16(alien->bytes, kAlignmentOffset));
  const Real48 credits = Credits(*alien);
  // The six bytes are compared raw. Decoding would hide differences, since a Real48 whose first
  // byte is zero counts as zero whatever the other five hold.
  FUZZ_CHECK(std::equal(credits.bytes.begin(), credits.bytes.end(), alien->bytes.begin() + kCreditsOffset));

  Real48 new_credits;
  for (auto& byte : new_credits.bytes) byte = input.Byte();
  auto expected = alien->bytes;
  std::copy(new_credits.bytes.begin(), new_credits.bytes.end(), expected.begin() + kCreditsOffset);
  SetCredits(*alien, new_credits);
  FUZZ_CHECK(Credits(*alien).bytes == new_credits.bytes);
  FUZZ_CHECK(alien->bytes == expected);
}

void CheckMessage(const std::string& image, InputReader& input) {
  auto message = std::make_unique<MessageRecord>();
  FillFrom(message->bytes, image);
  // One model image serves the whole function and collects each write in turn. Every comparison
  // below therefore also proves that a setter left the fields set before it alone. Each model
  // write has to stay paired with its setter, or the next comparison fails.
  auto expected = message->bytes;

  const std::string text = input.CountedText();
  ModelWrite(expected, kMessageText, text);
  SetMessageText(*message, text);
  FUZZ_CHECK(message->bytes == expected);
  FUZZ_CHECK(ReadTextField(message->bytes, kMessageText) == text.substr(0, kMessageText.capacity));

  const std::uint16_t to_player = input.Uint16();
  ModelWrite16(expected, kToPlayerOffset, to_player);
  SetToPlayer(*message, to_player);
  FUZZ_CHECK(message->bytes == expected);
  FUZZ_CHECK(ReadUint16(message->bytes, kToPlayerOffset) == to_player);

  const auto code = static_cast<std::int16_t>(input.Uint16());
  ModelWrite16(expected, kMessageCodeOffset, static_cast<std::uint16_t>(code));
  SetMessageCode(*message, code);
  FUZZ_CHECK(message->bytes == expected);
  FUZZ_CHECK(ReadInt16(message->bytes, kMessageCodeOffset) == code);

  // Asks for 0 to 15 characters: a byte of 44 gives 12. The expected text is cut to the field's
  // capacity, so a longer one must be truncated, not refused.
  const std::string time = input.Text(input.Byte() % 16);
  ModelWrite(expected, kMessageTime, time);
  SetMessageTime(*message, time);
  FUZZ_CHECK(message->bytes == expected);
  FUZZ_CHECK(ReadTextField(message->bytes, kMessageTime) == time.substr(0, kMessageTime.capacity));

  const std::string date = input.Text(input.Byte() % 16);
  ModelWrite(expected, kMessageDate, date);
  SetMessageDate(*message, date);
  FUZZ_CHECK(message->bytes == expected);
  FUZZ_CHECK(ReadTextField(message->bytes, kMessageDate) == date.substr(0, kMessageDate.capacity));
}

void CheckNews(const std::string& image, InputReader& input) {
  auto news = std::make_unique<NewsRecord>();
  FillFrom(news->bytes, image);
  auto expected = news->bytes;
  // Done before any setter runs, while the length bytes are still whatever the image holds,
  // including values above a field's capacity.
  for (const TextField field : {kNewsText, kNewsTime, kNewsDate}) {
    FUZZ_CHECK(ReadTextField(news->bytes, field) == CountedAt(news->bytes, field));
  }

  const std::string text = input.CountedText();
  ModelWrite(expected, kNewsText, text);
  SetNewsText(*news, text);
  FUZZ_CHECK(news->bytes == expected);

  const std::string time = input.Text(input.Byte() % 16);
  ModelWrite(expected, kNewsTime, time);
  SetNewsTime(*news, time);
  FUZZ_CHECK(news->bytes == expected);

  const std::string date = input.Text(input.Byte() % 16);
  ModelWrite(expected, kNewsDate, date);
  SetNewsDate(*news, date);
  FUZZ_CHECK(news->bytes == expected);
  FUZZ_CHECK(ReadTextField(news->bytes, kNewsText) == text.substr(0, kNewsText.capacity));
  FUZZ_CHECK(ReadTextField(news->bytes, kNewsTime) == time.substr(0, kNewsTime.capacity));
  FUZZ_CHECK(ReadTextField(news->bytes, kNewsDate) == date.substr(0, kNewsDate.capacity));
}

// Any field that fits, in a buffer that ends where the field ends.
void CheckAnyField(const std::string& image, InputReader& input) {
  // Both range from 0 to 255. With capacity 0 the field is still its length byte, which must read
  // as an empty text and be written as 0.
  const std::size_t capacity = input.Byte();
  const std::size_t offset = input.Byte();
  const TextField field{offset, capacity};
  std::vector<std::uint8_t> buffer(field.end());
  std::copy_n(image.begin(), std::min(image.size(), buffer.size()), buffer.begin());
  FUZZ_CHECK(ReadTextField(buffer, field) == CountedAt(buffer, field));
  FUZZ_CHECK(ReadTextField(buffer, field).size() <= capacity);

  const std::string text = input.CountedText();
  std::vector<std::uint8_t> expected = buffer;
  ModelWrite(expected, field, text);
  WriteTextField(buffer, field, text);
  FUZZ_CHECK(buffer == expected);
  FUZZ_CHECK(ReadTextField(buffer, field) == text.substr(0, capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte tells how many of the next ones feed the setters; the
  // rest is the record image.
  const std::size_t header = size == 0 ? 0 : std::min<std::size_t>(size, std::size_t{data[0]} + 1);
  // With a first byte of 5 and 20 bytes of input, the header is 6: bytes 1 to 5 feed the setters
  // and the last 14 are the image. A first byte of 200 is capped at the input size, leaving 19 for
  // the setters and an empty image.
  InputReader values(data + std::min<std::size_t>(size, 1), header == 0 ? 0 : header - 1);
  const std::string image(reinterpret_cast<const char*>(data) + header, size - header);

  // The reader is passed by reference, so each check goes on where the one before stopped.
  // Reordering the calls, or reading more in one of them, changes what saved inputs exercise in
  // the later ones.
  CheckConfig(image, values);
  CheckPlayer(image, values);
  CheckAlien(image, values);
  CheckMessage(image, values);
  CheckNews(image, values);
  CheckAnyField(image, values);
  return 0;
}
