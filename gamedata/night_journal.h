// The journal of a night: what the night is about to change, written and
// made durable before its first write, so that a night stopped halfway can
// be undone by the next run. The format is this program's own:
//
//   8 bytes  magic "VLTRXJNL"
//   2 bytes  version (1)
//   4 bytes  length of the body
//   8 bytes  FNV-1a 64 of the body
//   body     the fields below, little-endian, texts and byte strings as a 32-bit length and bytes
//
// A journal whose magic, version, length or check does not hold is damaged
// or foreign, and is never acted on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vaultrax {

inline constexpr const char* kJournalName = "VLTRAX.JNL";
inline constexpr const char* kJournalTempName = "VLTRAX.JN_";

// A record text the night writes: exactly prefix, or prefix + anything +
// suffix (an amount, a time), as stored, cut to the field's capacity.
struct TextPattern {
  bool exact = true;
  std::string prefix;
  std::string suffix;
  bool operator==(const TextPattern&) const = default;
};

// The victims of a night, held as the journal stores them so that a night
// of 65,535 players keeps them once: entries of kVictimEntrySize bytes, the
// record number (16-bit) and the old bank balance as the record stores it.
inline constexpr std::size_t kVictimNumberOffset = 0;
inline constexpr std::size_t kVictimOldBalanceOffset = 2;
inline constexpr std::size_t kVictimOldBalanceSize = 8;
inline constexpr std::size_t kVictimEntrySize = kVictimOldBalanceOffset + kVictimOldBalanceSize;

class JournalVictims {
 public:
  void Reserve(std::size_t count) { bytes_.reserve(count * kVictimEntrySize); }
  void Append(std::uint16_t number, std::span<const std::uint8_t, kVictimOldBalanceSize> old_balance);
  // Entries as stored; false when bytes is no whole number of entries.
  bool Assign(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return bytes_.size() / kVictimEntrySize; }
  bool empty() const { return bytes_.empty(); }
  std::uint16_t Number(std::size_t i) const;
  std::array<std::uint8_t, kVictimOldBalanceSize> OldBalance(std::size_t i) const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  bool operator==(const JournalVictims&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A file the night appends to, as it was before the night.
struct JournalAppendedFile {
  std::uint64_t old_length = 0;
  std::vector<std::uint8_t> old_tail;  // the partial record that ended it, if any
  bool operator==(const JournalAppendedFile&) const = default;
};

// How the undo leaves an appended file: bytes written at an offset, then
// the file cut to a length. Worked out once and kept in the journal, so an
// undo stopped halfway is simply done again.
struct JournalRepair {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t length = 0;
  bool operator==(const JournalRepair&) const = default;
};

struct NightJournal {
  std::string night_date;       // the calendar date of the night, compact text
  bool game_day_set = false;    // this run wrote TWCFIG.DAT's game day at start-up
  std::int16_t old_game_day = 0;
  std::int16_t game_day = 0;
  std::uint8_t take_percent = 0;
  std::uint16_t robber = 0;
  std::array<std::uint8_t, 6> old_credits{};
  JournalVictims victims;  // in record-number order
  JournalAppendedFile messages;
  JournalAppendedFile news;
  // Each victim gets message_texts[i] with message_codes[i], in this order.
  std::array<TextPattern, 2> message_texts;
  std::array<std::int16_t, 2> message_codes{};
  std::string message_date;
  std::array<TextPattern, 4> news_texts;
  std::string news_date;
  // Set once the undo has worked out how to leave the two files.
  std::optional<JournalRepair> message_repair;
  std::optional<JournalRepair> news_repair;
  bool operator==(const NightJournal&) const = default;
};

// A journal as the pieces that, one after the other, are its bytes: the
// victims are not copied but refer to the journal's own, so the journal
// must outlive it.
struct EncodedJournal {
  std::vector<std::uint8_t> head;  // the header and the fields before the victims
  std::span<const std::uint8_t> victims;
  std::vector<std::uint8_t> tail;  // the fields after them
  std::array<std::span<const std::uint8_t>, 3> Pieces() const& { return {head, victims, tail}; }
  // Of a temporary the pieces would outlive their bytes.
  std::array<std::span<const std::uint8_t>, 3> Pieces() && = delete;
};

EncodedJournal EncodeJournal(const NightJournal& journal);
// False for anything but a whole journal of this version.
bool DecodeJournal(std::span<const std::uint8_t> bytes, NightJournal& journal);

// Whether a stored text (cut to capacity) is one the pattern describes.
bool TextFits(const std::string& text, const TextPattern& pattern, std::size_t capacity);

// The repair of an appended file: region is what the file holds from the
// record boundary at or before its old length; the night's own records,
// told by is_night(record, k) for the k-th record the night appended, are
// taken out, every other record moves down, and a partial tail the night
// overwrote comes back. Without a record of the night the file is left as
// it is (the repair changes nothing).
using IsNightRecord = std::function<bool(std::span<const std::uint8_t> record, std::size_t k)>;
JournalRepair RepairAppendedFile(const JournalAppendedFile& before, std::size_t record_size,
                                 std::span<const std::uint8_t> region, const IsNightRecord& is_night);

}  // namespace vaultrax
