// The records after a file's old end, told apart: the night's own, torn
// records where the night appended (a length that reached the disk without
// all of its data), and the game's. What the undo cuts, readdresses or
// keeps follows from this alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vaultrax {

enum class RecordKind { kNight, kTorn, kGame };

struct ScannedRecord {
  std::uint64_t offset = 0;
  std::size_t size = 0;  // a record's size, or less for what ends the file
  RecordKind kind = RecordKind::kGame;
};

// Which bytes of a record were found on the disk: a 512-byte sector the
// power cut kept as zeros holds nothing of what was written there.
class KnownBytes {
 public:
  // Bytes from known_size on are not there at all.
  KnownBytes(std::span<const std::uint8_t> record, std::uint64_t offset, std::size_t known_size);
  bool All() const { return none_zero_; }
  bool Any() const { return any_known_; }
  // Whether every byte of [from, from + size) of the record lies in a
  // sector that is not all zeros.
  bool Known(std::size_t from, std::size_t size) const;
  // Whether any byte of [from, from + size) is.
  bool AnyKnown(std::size_t from, std::size_t size) const;

 private:
  std::vector<bool> known_;
  bool none_zero_ = true;
  bool any_known_ = false;
};

// Is the record the night's? Called in file order; a matcher may keep what
// it has seen, so that the night's records are taken only in the order the
// night wrote them. A torn record is asked only whether it can be one.
// offset: the record's place in the file; after: the bytes that follow it,
// up to a record's worth (none where the file ends).
struct RecordMatcher {
  std::function<bool(std::span<const std::uint8_t> record, std::uint64_t offset, std::span<const std::uint8_t> after)>
      night;
  std::function<bool(std::span<const std::uint8_t> record, const KnownBytes& known, std::uint64_t offset)> could_be_night;
  // A whole-size record taken for a torn one of the night's: it holds the
  // place of the record the night wrote next (may be empty).
  std::function<void(std::uint64_t offset)> torn;
};

// The records of region, which starts at file offset start on a record
// boundary, and the bytes past the last whole one, which are taken for a
// torn write (of the night's, or of a record another program is writing,
// which moves the length before a cut). following: the file's bytes right
// after region, where it is one window of a longer scan. old_tail: the
// partial record the night wrote over, where region starts at it.
std::vector<ScannedRecord> ScanAppended(std::span<const std::uint8_t> region, std::uint64_t start,
                                        std::size_t record_size, const RecordMatcher& matcher,
                                        std::span<const std::uint8_t> following = {},
                                        std::span<const std::uint8_t> old_tail = {});

// The night's first record written over a partial one, whose new length
// reached the disk without its bytes: the old part, then zeros. It is the
// night's torn record, not a whole record of the game's.
bool LengthWithoutBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> old_tail);

// Where the last of the game's bytes ends: start when none follow start.
std::uint64_t EndOfGameRecords(const std::vector<ScannedRecord>& records, std::uint64_t start);

}  // namespace vaultrax
