#include "recovery/undo_scan.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "gamedata/records.h"
#include "recovery/night_records.h"

namespace vaultrax {
namespace {

constexpr std::size_t kBothMessages = 2 * kMessageRecordSize;

std::uint64_t RecordCount(const ScanExtent& extent) {
  return (extent.length - extent.boundary + extent.record_size - 1) / extent.record_size;
}

// Each window of the extent in turn, read into one buffer.
template <typename Each>
void ForEachWindow(const ReadBytes& read, const ScanExtent& extent, Each each) {
  const std::size_t size = extent.record_size;
  const std::uint64_t count = RecordCount(extent);
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t first = 0; first < count; first += extent.window_records) {
    const std::uint64_t from = extent.boundary + first * size;
    const std::uint64_t to = std::min<std::uint64_t>(extent.length, from + (extent.window_records + 1) * size);
    bytes.resize(static_cast<std::size_t>(to - from));
    read(from, bytes);
    const auto own = static_cast<std::size_t>(std::min<std::uint64_t>(extent.length - from, extent.window_records * size));
    each(ScanWindow{extent.boundary, size, from, bytes, own}, first == 0);
  }
}

void CheckPositionsIn(const ScanWindow& window, const NightMessages& night, PositionsChecked& checked) {
  const auto first = std::lower_bound(night.positions.begin(), night.positions.end(), window.start,
                                      [](const ProvenPosition& p, std::uint64_t at) { return p.offset < at; });
  for (auto pair = first; pair != night.positions.end() && pair->offset - window.start < window.bytes.size(); ++pair) {
    const std::uint64_t offset = pair->offset;
    if (offset < window.boundary || (offset - window.boundary) % kMessageRecordSize != 0) continue;
    const auto at = static_cast<std::size_t>(offset - window.start);
    // What a tear leaves (the file ending inside the pair, a sector of
    // zeros in it) is judged as torn records are: on the night's boot a
    // kill tears nothing, and after a reboot a proven pair was synced.
    if (window.bytes.size() - at < kBothMessages) continue;
    const auto both = window.bytes.subspan(at, kBothMessages);
    if (!KnownBytes(both, offset, kBothMessages).All()) continue;
    bool nights = MessagesHash(both, night.version) == pair->hash;
    const std::uint16_t number = night.journal->victims.Number(pair->victim);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::uint16_t to = ReadUint16(both.subspan(k * kMessageRecordSize, kMessageRecordSize), kToPlayerOffset);
      nights = nights && (to == number || to == 0);
    }
    const auto index = static_cast<std::size_t>((offset - window.boundary) / kMessageRecordSize);
    if (index + 1 >= checked.at.size()) continue;
    checked.at[index] = checked.at[index + 1] = nights ? PositionRecord::kNight : PositionRecord::kGame;
    checked.victims[pair->victim] = true;
  }
}

// The record right after a whole first message, as much of it as the
// window holds: whether it can be that first's second, written with it.
bool SecondFollows(const NightJournal& journal, std::span<const std::uint8_t> after, std::uint64_t offset,
                   std::size_t victim) {
  // One write ends where its length does: a first record that ends the
  // file is no pair, but part of a second after it may be a torn one.
  if (after.empty()) return false;
  if (after.size() < kMessageRecordSize) return true;
  std::array<std::uint8_t, kMessageRecordSize> record{};
  std::copy_n(after.begin(), kMessageRecordSize, record.begin());
  if (!KnownBytes(record, offset, record.size()).All()) return true;
  return MessageFits(journal, record, 1, victim, nullptr);
}

// The night's messages in the order it wrote them: for each victim it
// reached, in record order, the first message, then the second.
RecordMatcher MessageMatcher(const NightMessages& night, const PositionsChecked& checked) {
  const NightJournal& journal = *night.journal;
  auto next = std::make_shared<std::pair<std::size_t, std::size_t>>(0, 0);  // victim, message
  auto first_at = std::make_shared<std::uint64_t>(~std::uint64_t{0});
  const std::size_t bound = night.messages_end;
  const bool pairs = night.pairs;
  const auto unproven = [&night, &checked](std::size_t victim) {
    return night.by_content[victim] && !checked.victims[victim];
  };
  RecordMatcher matcher;
  // A whole record of the night's first is taken only with the second
  // right after it, whole or torn, and a second only right after its first.
  matcher.night = [&journal, &checked, next, first_at, bound, pairs, unproven](
                      std::span<const std::uint8_t> record, std::uint64_t offset, std::span<const std::uint8_t> after) {
    if (const PositionRecord at = checked.Holds(offset); at != PositionRecord::kNone) return at == PositionRecord::kNight;
    if (pairs && next->second == 1 && *first_at + kMessageRecordSize == offset &&
        MessageFits(journal, record, 1, next->first, nullptr)) {
      *next = std::pair(next->first + 1, std::size_t{0});
      return true;
    }
    for (std::size_t victim = next->first; victim < bound; ++victim) {
      if (!unproven(victim)) continue;
      for (std::size_t which = victim == next->first ? next->second : 0; which < 2; ++which) {
        if (pairs && which == 1) continue;
        if (!MessageFits(journal, record, which, victim, nullptr)) continue;
        if (pairs && which == 0 && !SecondFollows(journal, after, offset + kMessageRecordSize, victim)) continue;
        *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
        *first_at = offset;
        return true;
      }
    }
    return false;
  };
  // A torn record is the night's next one: nothing the night wrote before
  // it can come after it.
  matcher.torn = [next, first_at, bound, unproven](std::uint64_t offset) {
    std::size_t victim = next->first;
    while (victim < bound && !unproven(victim)) ++victim;
    if (victim >= bound) return;
    const std::size_t which = victim == next->first ? next->second : 0;
    *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
    *first_at = offset;
  };
  matcher.could_be_night = [&journal, &checked, next, bound, unproven](
                               std::span<const std::uint8_t> record, const KnownBytes& known, std::uint64_t offset) {
    if (checked.Holds(offset) != PositionRecord::kNone) return false;
    for (std::size_t victim = next->first; victim < bound; ++victim) {
      if (!unproven(victim)) continue;
      for (std::size_t which = 0; which < 2; ++which) {
        if (MessageFits(journal, record, which, victim, &known)) return true;
      }
    }
    return false;
  };
  return matcher;
}

// The kinds of every record of the extent, in windows.
std::vector<RecordKind> KindsInWindows(const ReadBytes& read, const ScanExtent& extent, const RecordMatcher& matcher,
                                       const PositionsChecked* checked) {
  std::vector<RecordKind> kinds;
  kinds.reserve(static_cast<std::size_t>(RecordCount(extent)));
  ForEachWindow(read, extent, [&](const ScanWindow& window, bool first) {
    const std::vector<ScannedRecord> records =
        ScanAppended(window.bytes.first(window.own), window.start, window.record_size, matcher,
                     window.bytes.subspan(window.own), first ? extent.old_tail : std::span<const std::uint8_t>{});
    for (const ScannedRecord& record : records) {
      // A proven position is what it holds: a torn or zeroed record there
      // is the game's too, as the night's were durable.
      const PositionRecord held = checked != nullptr ? checked->Holds(record.offset) : PositionRecord::kNone;
      kinds.push_back(held == PositionRecord::kNone    ? record.kind
                      : held == PositionRecord::kNight ? RecordKind::kNight
                                                       : RecordKind::kGame);
    }
  });
  return kinds;
}

}  // namespace

PositionRecord PositionsChecked::Holds(std::uint64_t offset) const {
  if (offset < boundary || record_size == 0) return PositionRecord::kNone;
  const std::uint64_t index = (offset - boundary) / record_size;
  return index < at.size() ? at[static_cast<std::size_t>(index)] : PositionRecord::kNone;
}

PositionsChecked CheckPositions(const ReadBytes& read, const ScanExtent& extent, const NightMessages& night) {
  PositionsChecked checked;
  checked.boundary = extent.boundary;
  checked.record_size = extent.record_size;
  checked.at.assign(static_cast<std::size_t>(RecordCount(extent)), PositionRecord::kNone);
  checked.victims.assign(night.journal->victims.size(), false);
  ForEachWindow(read, extent, [&](const ScanWindow& window, bool) { CheckPositionsIn(window, night, checked); });
  return checked;
}

bool MessageFits(const NightJournal& journal, std::span<const std::uint8_t> record, std::size_t which,
                 std::size_t victim, const KnownBytes* known) {
  const auto to = [&] {
    const std::uint16_t player = ReadUint16(record, kToPlayerOffset);
    return player == journal.victims.Number(victim) || player == 0;
  };
  return FieldCheck(known)
      .Field(kToPlayerOffset, 2, to)
      .Field(kMessageCodeOffset, 2, [&] { return ReadInt16(record, kMessageCodeOffset) == journal.message_codes[which]; })
      .Text(record, kMessageDate, TextPattern{true, journal.message_date, ""})
      .Text(record, kMessageText, journal.message_texts[which])
      .Fits();
}

AppendedScan ScanMessages(const ReadBytes& read, const ScanExtent& extent, const NightMessages& night) {
  const PositionsChecked checked = CheckPositions(read, extent, night);
  AppendedScan scan;
  scan.kinds = KindsInWindows(read, extent, MessageMatcher(night, checked), &checked);
  scan.every_message_placed = true;
  for (std::size_t victim = 0; victim < night.messages_end; ++victim) {
    if (night.by_content[victim] && !checked.victims[victim]) scan.every_message_placed = false;
  }
  return scan;
}

AppendedScan ScanNews(const ReadBytes& read, const ScanExtent& extent, const NightJournal& journal) {
  const RecordMatcher matcher = LinesInOrder(
      journal.news_texts.size(), [&journal](std::span<const std::uint8_t> record, std::size_t which,
                                            const KnownBytes* known) {
        return FieldCheck(known)
            .Text(record, kNewsDate, TextPattern{true, journal.news_date, ""})
            .Text(record, kNewsText, journal.news_texts[which])
            .Fits();
      });
  AppendedScan scan;
  scan.kinds = KindsInWindows(read, extent, matcher, nullptr);
  scan.every_message_placed = true;
  return scan;
}

}  // namespace vaultrax
