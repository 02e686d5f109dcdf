/*
 * Steps through the bytes after a file's old end one record at a time and sorts each into the
 * night's, torn or the game's. ScanAppended works out which sectors hold data through KnownBytes,
 * then puts the record to the caller's matcher, in file order because the matcher may keep state.
 * EndOfGameRecords reduces the resulting list to the offset up to which the file must be kept.
 */
#include "recovery/appended_records.h"

#include <algorithm>

#include "recovery/night_journal.h"

namespace vaultrax {

KnownBytes::KnownBytes(std::span<const std::uint8_t> record, std::uint64_t offset, std::size_t known_size)
    : known_(record.size(), false) {
  std::fill(known_.begin(), known_.begin() + static_cast<std::ptrdiff_t>(known_size), true);
  none_zero_ = known_size == record.size();
  for (std::uint64_t at = 0; at < known_size;) {
    // Sectors are counted from the file's start, not the record's. With 512-byte sectors, a
    // 100-byte record at offset 1000 splits at 1024, into bytes 0 to 23 and 24 to 99.
    const std::uint64_t sector_end = (offset + at) / kSectorSize * kSectorSize + kSectorSize;
    const std::uint64_t end = std::min<std::uint64_t>(known_size, sector_end - offset);
    const auto piece = record.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
    const bool zero = std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; });
    // Zeros that were really written look the same as lost ones, so such a record also fails
    // All().
    if (zero) {
      none_zero_ = false;
      std::fill(known_.begin() + static_cast<std::ptrdiff_t>(at), known_.begin() + static_cast<std::ptrdiff_t>(end),
                false);
    } else {
      any_known_ = true;
    }
    at = end;
  }
}

// The range must lie inside the record, as nothing checks it; an empty range gives true here and
// false in AnyKnown.
bool KnownBytes::Known(std::size_t from, std::size_t size) const {
  return std::all_of(known_.begin() + static_cast<std::ptrdiff_t>(from),
                     known_.begin() + static_cast<std::ptrdiff_t>(from + size), [](bool k) { return k; });
}

bool KnownBytes::AnyKnown(std::size_t from, std::size_t size) const {
  return std::any_of(known_.begin() + static_cast<std::ptrdiff_t>(from),
                     known_.begin() + static_cast<std::ptrdiff_t>(from + size), [](bool k) { return k; });
}

std::vector<ScannedRecord> ScanAppended(std::span<const std::uint8_t> region, std::uint64_t start,
                                        std::size_t record_size, const RecordMatcher& matcher,
                                        std::span<const std::uint8_t> following,
                                        std::span<const std::uint8_t> old_tail) {
  std::vector<ScannedRecord> records;
  std::vector<std::uint8_t> padded(record_size);
  // record_size must not be zero, or the loop would not advance. A 250-byte region of 100-byte
  // records gives sizes 100, 100 and 50.
  for (std::size_t at = 0; at < region.size(); at += record_size) {
    const std::size_t size = std::min(record_size, region.size() - at);
    std::fill(padded.begin(), padded.end(), std::uint8_t{0});
    std::copy_n(region.begin() + static_cast<std::ptrdiff_t>(at), size, padded.begin());
    // The game's is the starting assumption: a record that no test below claims stays kGame and so
    // is kept.
    ScannedRecord scanned{start + at, size, RecordKind::kGame};
    const KnownBytes known(padded, scanned.offset, size);
    // Told before the records after it, whose order the matcher keeps.
    const bool length_without_bytes = at == 0 && LengthWithoutBytes(region.first(size), old_tail);
    const std::size_t next = at + record_size;
    const auto after = next < region.size() ? region.subspan(next, std::min(record_size, region.size() - next))
                                            : following.first(std::min(record_size, following.size()));
    if (size < record_size) {
      // Only part of a record at the end: what a torn append leaves. A
      // writer still at work moves the length, which the caller asks
      // again before it cuts.
      scanned.kind = RecordKind::kTorn;
    } else if (known.All() && matcher.night(padded, scanned.offset, after)) {
      scanned.kind = RecordKind::kNight;
    } else if (length_without_bytes ||
               (!known.All() && (!known.Any() || matcher.could_be_night(padded, known, scanned.offset)))) {
      // The length test stands beside the sector tests because old bytes and the zeros after them
      // can share one sector, which then counts as known.
      scanned.kind = RecordKind::kTorn;
      if (matcher.torn) matcher.torn(scanned.offset);
    }
    records.push_back(scanned);
  }
  return records;
}

bool LengthWithoutBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> old_tail) {
  if (old_tail.empty() || first.size() <= old_tail.size() || !std::equal(old_tail.begin(), old_tail.end(), first.begin())) {
    return false;
  }
  return std::all_of(first.begin() + static_cast<std::ptrdiff_t>(old_tail.size()), first.end(),
                     [](std::uint8_t b) { return b == 0; });
}

std::uint64_t EndOfGameRecords(const std::vector<ScannedRecord>& records, std::uint64_t start) {
  // Goes backwards to the last game record, so night or torn records before it lie below the
  // result. Night at 1000, game at 1100 and torn at 1200, each 100 bytes, give 1200.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->kind == RecordKind::kGame) return record->offset + record->size;
  }
  return start;
}

}  // namespace vaultrax
