// Whether a record after a file's old end is one the night appended: its
// fields checked one by one, its lines taken in the order the night wrote them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "gamedata/message_news_files.h"
#include "gamedata/records.h"
#include "recovery/appended_records.h"
#include "recovery/balance_judgement.h"

namespace vaultrax {

// The fields of a record checked one by one. A field a torn record lost is
// not held against it, but each one there must match, and one at least must
// be there: bytes that tell nothing are no one's.
class FieldCheck {
 public:
  explicit FieldCheck(const KnownBytes* known) : known_(known) {}
  template <typename Matches>
  FieldCheck& Field(std::size_t from, std::size_t size, Matches matches) {
    if (known_ != nullptr && !known_->Known(from, size)) return *this;
    ++seen_;
    fits_ = fits_ && matches();
    return *this;
  }
  // A text field a torn record kept only in part counts where its length
  // byte is there: each byte kept is what a text of the pattern has there.
  FieldCheck& Text(std::span<const std::uint8_t> record, TextField field, const TextPattern& pattern) {
    if (known_ == nullptr || known_->Known(field.offset, field.capacity + 1)) {
      return Field(field.offset, field.capacity + 1,
                   [&] { return TextFits(TextFieldView(record, field), pattern, field.capacity); });
    }
    if (known_->Known(field.offset, 1)) {
      ++seen_;
      fits_ = fits_ && PartFits(record, field, pattern);
      return *this;
    }
    // Its length byte lost: an exact text's length is the pattern's own,
    // so each byte kept still tells.
    if (!pattern.exact || !known_->AnyKnown(field.offset + 1, field.capacity)) return *this;
    ++seen_;
    fits_ = fits_ && ExactPartFits(record, field, pattern);
    return *this;
  }
  bool Fits() const { return fits_ && seen_ > 0; }

 private:
  // The night's records are made anew: past its text a field holds zeros.
  bool PartFits(std::span<const std::uint8_t> record, TextField field, const TextPattern& pattern) const {
    const std::size_t length = record[field.offset];
    const auto cut = [&](const std::string& text) {
      return std::string_view(text).substr(0, std::min(text.size(), field.capacity));
    };
    const std::string_view prefix = cut(pattern.prefix);
    const std::string_view suffix = pattern.suffix;
    // A text cut to the capacity may have lost its end.
    const bool ends_whole = length < field.capacity;
    if (length > field.capacity || length < prefix.size()) return false;
    if (pattern.exact ? length != prefix.size() : ends_whole && length < prefix.size() + suffix.size()) return false;
    for (std::size_t i = 0; i < field.capacity; ++i) {
      if (!known_->Known(field.offset + 1 + i, 1)) continue;
      const std::uint8_t kept = record[field.offset + 1 + i];
      if (i >= length) {
        if (kept != 0) return false;
      } else if (i < prefix.size()) {
        if (kept != static_cast<std::uint8_t>(prefix[i])) return false;
      } else if (!pattern.exact && ends_whole && i >= length - suffix.size()) {
        if (kept != static_cast<std::uint8_t>(suffix[i - (length - suffix.size())])) return false;
      }
    }
    return true;
  }

  bool ExactPartFits(std::span<const std::uint8_t> record, TextField field, const TextPattern& pattern) const {
    const std::string_view text = std::string_view(pattern.prefix).substr(0, field.capacity);
    for (std::size_t i = 0; i < field.capacity; ++i) {
      if (!known_->Known(field.offset + 1 + i, 1)) continue;
      const std::uint8_t expected = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
      if (record[field.offset + 1 + i] != expected) return false;
    }
    return true;
  }

  const KnownBytes* known_;
  int seen_ = 0;
  bool fits_ = true;
};

// A record of line `which` of the night's, all of it there, or what a torn
// record kept of it.
using LineFits = std::function<bool(std::span<const std::uint8_t> record, std::size_t which, const KnownBytes* known)>;

// The night's lines in the order it appended them, each at most once: a
// look-alike of a line already passed is the game's. found, when given,
// gets the line of each record taken for the night's.
RecordMatcher LinesInOrder(std::size_t lines, LineFits fits, std::vector<std::size_t>* found = nullptr);

// The news a committed night appends is one write of its lines: where the
// file holds it, a block of that many records from a record boundary, each
// record the night's line or torn where it could be; a power cut may have
// kept only the block's start, the file then ending inside it. A game's copy
// of a line is no such block. Offset to line; empty where none is.
std::map<std::uint64_t, std::size_t> NightsNewsBlock(std::span<const std::uint8_t> region, std::uint64_t start,
                                                     std::size_t lines, const LineFits& fits);

// The second version appended the news a line a write: a night stopped
// between them left its first lines, the last maybe torn. Each record taken
// for the night's next line (or a later one), in order, and each torn one
// holding the place of the next, go into block (offset to line) and found.
constexpr std::uint16_t kLastVersionWithALineAWrite = 2;

RecordMatcher NewsLineWrites(std::size_t lines, const LineFits& fits, std::map<std::uint64_t, std::size_t>& block,
                             std::vector<std::size_t>& found);

// Where a committed night's news goes, the file's end at: over a partial
// last record that nothing follows, as the night's first append does,
// otherwise at the end; after a file rewritten since, at the next record
// boundary. boundary: the end of the file's last whole record before the night.
std::uint64_t WhereTheNewsGoes(std::uint64_t at, bool rewritten, const FileBeforeAppends& news, std::uint64_t boundary);

BalanceBytes BalanceBytesOf(double value);
BalanceBytes BankBalanceOf(const PlayerRecord& record);

// The first of records marked torn where it is the old part, then zeros
// (LengthWithoutBytes), for a scan that was not given the old part.
void MarkLengthWithoutBytes(std::vector<ScannedRecord>& records, std::span<const std::uint8_t> region,
                            std::span<const std::uint8_t> old_tail);

}  // namespace vaultrax
