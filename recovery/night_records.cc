/*
 * Turns a test of one record against one line into matchers for a scan of appended records, and
 * finds a committed night's news as one block. A matcher's callbacks share a count of the next
 * line expected, so each matcher serves one scan, run in file order. The small functions at the
 * end give balances as raw bytes and reclassify a scan's first record.
 */
#include "recovery/night_records.h"

#include <array>
#include <memory>

namespace vaultrax {

// The count sits behind a shared_ptr because the callbacks hold copies of their captures: night
// and torn must move the same one. found is held as a bare pointer and must outlive the matcher.
RecordMatcher LinesInOrder(std::size_t lines, LineFits fits, std::vector<std::size_t>* found) {
  auto next = std::make_shared<std::size_t>(0);
  RecordMatcher matcher;
  matcher.night = [lines, fits, next, found](std::span<const std::uint8_t> record, std::uint64_t,
                                             std::span<const std::uint8_t>) {
    for (std::size_t which = *next; which < lines; ++which) {
      if (!fits(record, which, nullptr)) continue;
      *next = which + 1;
      if (found != nullptr) found->push_back(which);
      return true;
    }
    return false;
  };
  matcher.torn = [lines, next](std::uint64_t) { *next = std::min(lines, *next + 1); };
  matcher.could_be_night = [lines, fits](std::span<const std::uint8_t> record, const KnownBytes& known, std::uint64_t) {
    for (std::size_t which = 0; which < lines; ++which) {
      if (fits(record, which, &known)) return true;
    }
    return false;
  };
  return matcher;
}

std::map<std::uint64_t, std::size_t> NightsNewsBlock(std::span<const std::uint8_t> region, std::uint64_t start,
                                                     std::size_t lines, const LineFits& fits) {
  std::map<std::uint64_t, std::size_t> block;
  std::array<std::uint8_t, kNewsRecordSize> record{};
  // A write cut short ends where a sector of it did, or inside a record;
  // a game's copy of a line ending the file does neither, as a rule.
  const bool cut_short = region.size() % kNewsRecordSize != 0 || (start + region.size()) % kSectorSize == 0;
  for (std::size_t at = 0; at < region.size(); at += kNewsRecordSize) {
    bool all = true;
    std::size_t which = 0;
    for (; which < lines && all; ++which) {
      const std::size_t from = at + which * kNewsRecordSize;
      // The file ends inside the block: what is past its end never landed.
      if (from + kNewsRecordSize > region.size()) {
        all = cut_short;
        break;
      }
      std::copy_n(region.begin() + static_cast<std::ptrdiff_t>(from), kNewsRecordSize, record.begin());
      const KnownBytes known(record, start + from, record.size());
      // A record with no byte known passes and holds its line's place; one known in part is judged
      // by those bytes alone.
      all = known.All() ? fits(record, which, nullptr) : (!known.Any() || fits(record, which, &known));
    }
    if (!all || which == 0) continue;
    for (std::size_t line = 0; line < which; ++line) block[start + at + line * kNewsRecordSize] = line;
    break;
  }
  return block;
}

RecordMatcher NewsLineWrites(std::size_t lines, const LineFits& fits, std::map<std::uint64_t, std::size_t>& block,
                             std::vector<std::size_t>& found) {
  auto next = std::make_shared<std::size_t>(0);
  RecordMatcher matcher;
  matcher.night = [lines, fits, next, &block, &found](std::span<const std::uint8_t> record, std::uint64_t offset,
                                                      std::span<const std::uint8_t>) {
    for (std::size_t which = *next; which < lines; ++which) {
      if (!fits(record, which, nullptr)) continue;
      *next = which + 1;
      block[offset] = which;
      found.push_back(which);
      return true;
    }
    return false;
  };
  // Unlike in LinesInOrder, only the next line is tried: the one torn would enter in block.
  matcher.could_be_night = [lines, fits, next](std::span<const std::uint8_t> record, const KnownBytes& known,
                                               std::uint64_t) { return *next < lines && fits(record, *next, &known); };
  matcher.torn = [lines, next, &block](std::uint64_t offset) {
    if (*next < lines) block[offset] = *next;
    *next = std::min(lines, *next + 1);
  };
  return matcher;
}

BalanceBytes BalanceBytesOf(double value) {
  BalanceBytes bytes{};
  WriteDouble(bytes, 0, value);
  return bytes;
}

BalanceBytes BankBalanceOf(const PlayerRecord& record) {
  BalanceBytes bytes{};
  std::copy_n(record.bytes.begin() + kBankBalanceOffset, bytes.size(), bytes.begin());
  return bytes;
}

void MarkLengthWithoutBytes(std::vector<ScannedRecord>& records, std::span<const std::uint8_t> region,
                            std::span<const std::uint8_t> old_tail) {
  // Only a record the scan left as the game's is changed; its size must lie within region, as
  // first() requires.
  if (records.empty() || records.front().kind != RecordKind::kGame) return;
  if (LengthWithoutBytes(region.first(records.front().size), old_tail)) records.front().kind = RecordKind::kTorn;
}

}  // namespace vaultrax
