// The records the night appended: told apart, then cut or readdressed.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

bool NightUndo::MessageFits(std::span<const std::uint8_t> record, std::size_t which, std::size_t victim,
                          const KnownBytes* known) const {
  // Addressed to no player: one an undo stopped since had readdressed.
  const auto to = [&] {
    const std::uint16_t player = ReadUint16(record, kToPlayerOffset);
    return player == journal_.victims.Number(victim) || player == 0;
  };
  return FieldCheck(known)
      .Field(kToPlayerOffset, 2, to)
      .Field(kMessageCodeOffset, 2, [&] { return ReadInt16(record, kMessageCodeOffset) == journal_.message_codes[which]; })
      .Text(record, kMessageDate, TextPattern{true, journal_.message_date, ""})
      .Text(record, kMessageText, journal_.message_texts[which])
      .Fits();
}

template <typename Fits>
bool NightUndo::SecondFollows(std::uint64_t offset, std::size_t victim, const Fits& fits) const {
  const std::uint64_t next = offset + kMessageRecordSize;
  const std::uint64_t end = scan_start_ + scan_region_.size();
  // One write ends where its length does: a first record that ends the
  // file is no pair, but part of a second after it may be a torn one.
  if (next < scan_start_ || next >= end) return false;
  if (next + kMessageRecordSize > end) return true;
  std::array<std::uint8_t, kMessageRecordSize> record{};
  const auto at = scan_region_.subspan(static_cast<std::size_t>(next - scan_start_), kMessageRecordSize);
  std::copy(at.begin(), at.end(), record.begin());
  if (!KnownBytes(record, next, record.size()).All()) return true;
  return fits(std::span<const std::uint8_t>(record), 1, victim, nullptr);
}

RecordMatcher NightUndo::MessageMatcher() {
  auto next = std::make_shared<std::pair<std::size_t, std::size_t>>(0, 0);  // victim, message
  const std::size_t bound = evidence_.messages_end;
  const auto fits = [this](std::span<const std::uint8_t> record, std::size_t which, std::size_t victim,
                           const KnownBytes* known) { return MessageFits(record, which, victim, known); };
  RecordMatcher matcher;
  // From the fourth version a victim's two messages are one write: a
  // whole record of the night's first is taken only with the second right
  // after it, whole or torn, and a second only right after its first.
  const bool pairs = state_.KeepsPositions() && !journal_.legacy;
  auto first_at = std::make_shared<std::uint64_t>(~std::uint64_t{0});
  matcher.night = [this, next, bound, fits, pairs, first_at](std::span<const std::uint8_t> record,
                                                             std::uint64_t offset) {
    if (const PositionRecord at = PositionHolds(offset); at != PositionRecord::kNone) return at == PositionRecord::kNight;
    if (pairs && next->second == 1 && *first_at + kMessageRecordSize == offset) {
      if (fits(record, 1, next->first, nullptr)) {
        *next = std::pair(next->first + 1, std::size_t{0});
        return true;
      }
    }
    for (std::size_t victim = next->first; victim < bound; ++victim) {
      if (!UnprovenMessages(victim)) continue;
      for (std::size_t which = victim == next->first ? next->second : 0; which < 2; ++which) {
        // A second only right after its first, whole or torn.
        if (pairs && which == 1) continue;
        if (!fits(record, which, victim, nullptr)) continue;
        if (pairs && which == 0 && !SecondFollows(offset, victim, fits)) continue;
        *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
        *first_at = offset;
        return true;
      }
    }
    return false;
  };
  // A torn record is the night's next one: nothing the night wrote before
  // it can come after it.
  matcher.torn = [this, next, bound, first_at](std::uint64_t offset) {
    std::size_t victim = next->first;
    while (victim < bound && !UnprovenMessages(victim)) ++victim;
    if (victim >= bound) return;
    const std::size_t which = victim == next->first ? next->second : 0;
    *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
    *first_at = offset;
  };
  matcher.could_be_night = [this, next, bound, fits](std::span<const std::uint8_t> record, const KnownBytes& known,
                                                     std::uint64_t offset) {
    if (PositionHolds(offset) != PositionRecord::kNone) return false;
    for (std::size_t victim = next->first; victim < bound; ++victim) {
      if (!UnprovenMessages(victim)) continue;
      for (std::size_t which = 0; which < 2; ++which) {
        if (fits(record, which, victim, &known)) return true;
      }
    }
    return false;
  };
  return matcher;
}

void NightUndo::FindPositions() {
  const std::size_t vouched = evidence_.mapped ? state_.Reached() : state_.Durable();
  position_checked_.assign(journal_.victims.size(), false);
  // There another client's append may land where the night's offset says
  // its own did: no position is proof, and contents decide.
  if (platform::OnNetworkOrUserSpaceFileSystem(GameFileName(kMessageFileName))) return;
  for (std::size_t v = 0; v < std::min<std::size_t>(vouched, journal_.victims.size()); ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    const std::optional<MessagesPosition> position = state_.Position(v);
    if (!position) continue;
    positions_.push_back({position->offset, v, *position});
  }
  std::sort(positions_.begin(), positions_.end(),
            [](const PositionPair& a, const PositionPair& b) { return a.offset < b.offset; });
}

bool NightUndo::UnprovenMessages(std::size_t victim) const {
  if (skipped_.contains(static_cast<std::uint32_t>(victim)) || position_checked_[victim]) return false;
  if (evidence_.mapped && state_.KeepsPositions() && !journal_.legacy) return victim < state_.MessagesInFlight();
  return true;
}

bool NightUndo::AnyMessagesUnproven() const {
  for (std::size_t victim = 0; victim < evidence_.messages_end; ++victim) {
    if (UnprovenMessages(victim)) return true;
  }
  return false;
}

RecordMatcher NightUndo::NewsMatcher() {
  return LinesInOrder(journal_.news_texts.size(), [this](std::span<const std::uint8_t> record, std::size_t which,
                                                         const KnownBytes* known) {
    return FieldCheck(known)
        .Text(record, kNewsDate, TextPattern{true, journal_.news_date, ""})
        .Text(record, kNewsText, journal_.news_texts[which])
        .Fits();
  });
}

bool NightUndo::RecordZeroIsAPlayer() {
  if (players_.Length() < kPlayerRecordSize) return false;
  PlayerRecord zero;
  players_.ReadAt(0, zero.bytes, RecordText(0));
  return !PlayerNameBytes(zero).empty() || ActiveFlag(zero) != 0;
}

void NightUndo::CheckPositions(std::span<const std::uint8_t> region, std::uint64_t region_start) {
  constexpr std::size_t kBoth = 2 * kMessageRecordSize;
  const auto first = std::lower_bound(positions_.begin(), positions_.end(), region_start,
                                      [](const PositionPair& pair, std::uint64_t at) { return pair.offset < at; });
  for (auto pair = first; pair != positions_.end() && pair->offset - region_start < region.size(); ++pair) {
    const std::uint64_t offset = pair->offset;
    const std::size_t victim = pair->victim;
    const MessagesPosition& position = pair->position;
    if (offset < scan_boundary_ || (offset - scan_boundary_) % kMessageRecordSize != 0) continue;
    const auto at = static_cast<std::size_t>(offset - region_start);
    // What a tear leaves (the file ending inside the pair, a sector of
    // zeros in it) is judged as torn records are: on the night's boot a
    // kill tears nothing, and after a reboot a proven pair was synced.
    if (region.size() - at < kBoth) continue;
    const auto both = region.subspan(at, kBoth);
    if (!KnownBytes(both, offset, kBoth).All()) continue;
    bool night = MessagesHash(both, state_.Version()) == position.hash;
    const std::uint16_t number = journal_.victims.Number(victim);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::uint16_t to = ReadUint16(both.subspan(k * kMessageRecordSize, kMessageRecordSize), kToPlayerOffset);
      night = night && (to == number || to == 0);
    }
    const std::size_t index = static_cast<std::size_t>((offset - scan_boundary_) / kMessageRecordSize);
    if (index + 1 >= at_positions_.size()) continue;
    at_positions_[index] = at_positions_[index + 1] = night ? PositionRecord::kNight : PositionRecord::kGame;
    position_checked_[victim] = true;
  }
}

PositionRecord NightUndo::PositionHolds(std::uint64_t offset) const {
  if (offset < scan_boundary_ || scan_record_size_ == 0) return PositionRecord::kNone;
  const std::uint64_t index = (offset - scan_boundary_) / scan_record_size_;
  return index < at_positions_.size() ? at_positions_[static_cast<std::size_t>(index)] : PositionRecord::kNone;
}

std::vector<RecordKind> NightUndo::ScanInWindows(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                                               const FileBeforeAppends& before, AppendedFile which) {
  const std::size_t size = file.record_size;
  const std::uint64_t count = (length - boundary + size - 1) / size;
  scan_boundary_ = boundary;
  scan_record_size_ = size;
  at_positions_.assign(which == AppendedFile::kMessages ? static_cast<std::size_t>(count) : 0, PositionRecord::kNone);
  position_checked_.assign(journal_.victims.size(), false);
  std::vector<std::uint8_t> window;
  const auto read_window = [&](std::uint64_t first) {
    const std::uint64_t from = boundary + first * size;
    const std::uint64_t to = std::min<std::uint64_t>(length, from + (kWindowRecords + 1) * size);
    window.resize(static_cast<std::size_t>(to - from));
    file.ReadAt(from, window, "");
    return from;
  };
  if (which == AppendedFile::kMessages) {
    for (std::uint64_t first = 0; first < count; first += kWindowRecords) {
      const std::uint64_t from = read_window(first);
      CheckPositions(window, from);
    }
  }
  const RecordMatcher matcher = which == AppendedFile::kMessages ? MessageMatcher() : NewsMatcher();
  std::vector<RecordKind> kinds;
  kinds.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t first = 0; first < count; first += kWindowRecords) {
    const std::uint64_t from = read_window(first);
    const std::size_t own = static_cast<std::size_t>(std::min<std::uint64_t>(length - from, kWindowRecords * size));
    scan_region_ = window;
    scan_start_ = from;
    std::vector<ScannedRecord> records = ScanAppended(std::span(window).first(own), from, size, matcher);
    if (first == 0) MarkLengthWithoutBytes(records, window, before.old_tail);
    for (const ScannedRecord& record : records) {
      // A proven position is what it holds: a torn or zeroed record there
      // is the game's too, as the night's were durable.
      const PositionRecord proven = PositionHolds(record.offset);
      kinds.push_back(proven == PositionRecord::kNone ? record.kind
                      : proven == PositionRecord::kNight ? RecordKind::kNight
                                                       : RecordKind::kGame);
    }
  }
  scan_region_ = {};
  return kinds;
}

std::size_t NightUndo::KeepStaying(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                                   const std::vector<RecordKind>& kinds, std::size_t staying, AppendedFile which) {
  const std::size_t size = file.record_size;
  std::size_t left = 0;
  const bool readdress = which == AppendedFile::kMessages && !state_.MessagesKeepTheirAddress();
  // Where every message of the night has its proven place, bytes past the
  // last whole record are no torn one of its: another program's record
  // being written.
  const bool partial_is_anothers = which == AppendedFile::kMessages && (length - boundary) % size != 0 &&
                                   !AnyMessagesUnproven();
  std::vector<std::uint8_t> window;
  for (std::size_t first = 0; first < staying; first += kWindowRecords) {
    const std::size_t end = std::min(staying, first + kWindowRecords);
    if (readdress) {
      const std::uint64_t from = boundary + std::uint64_t{first} * size;
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, boundary + std::uint64_t{end} * size) - from));
      file.ReadAt(from, window, "");
    }
    for (std::size_t i = first; i < end; ++i) {
      if (kinds[i] == RecordKind::kGame) continue;
      if (!partial_is_anothers || i + 1 != kinds.size()) ++left;
      const std::size_t at = (i - first) * size;
      if (!readdress || window.size() < at + kToPlayerOffset + 2) continue;
      if (ReadUint16(std::span(window).subspan(at, kToPlayerOffset + 2), kToPlayerOffset) == 0) continue;
      const std::uint8_t nobody[2] = {0, 0};
      file.WriteAt(boundary + std::uint64_t{i} * size + kToPlayerOffset, nobody, "");
    }
  }
  return left;
}

std::size_t NightUndo::UndoAppended(UndoFile& file, const FileBeforeAppends& before, AppendedFile which) {
  const std::uint64_t boundary = before.old_length - before.old_tail.size();
  if (state_.Rewritten(which) || !KeptItsOldRecords(file, before)) {
    if (!state_.Rewritten(which)) {
      state_.SetRewritten(which);
      SyncJournal();
    }
    return 0;
  }
  std::size_t left = 0;
  bool put_back = false;
  const auto look = [&](std::uint64_t length, bool no_cut) -> std::optional<std::uint64_t> {
    const std::size_t size = file.record_size;
    const bool only_the_cut = state_.TailPending(which) && length == before.old_length;
    const std::vector<RecordKind> kinds =
        only_the_cut ? std::vector<RecordKind>{} : ScanInWindows(file, boundary, length, before, which);
    // An undo stopped between its cut back to the old length and the old
    // partial record's return: what is there is what the cut left, and
    // what a program appended since lies after it, so that the first
    // record from the boundary is no record of the night's (before the
    // cut it still is, whole or torn).
    if (only_the_cut ||
        (state_.TailPending(which) && length > before.old_length && kinds.front() == RecordKind::kGame)) {
      file.WriteAt(boundary, before.old_tail, "");
      file.SyncData();
      put_back = true;
      return std::nullopt;
    }
    std::size_t game_records = 0;  // up to the last of the game's
    for (std::size_t i = kinds.size(); i > 0; --i) {
      if (kinds[i - 1] == RecordKind::kGame) {
        game_records = i;
        break;
      }
    }
    const std::uint64_t game_end = boundary + std::uint64_t{game_records} * size;
    // Where nothing is cut the night's records all stay, addressed to no player.
    left = KeepStaying(file, boundary, length, kinds, no_cut ? kinds.size() : game_records, which);
    if (length > game_end && !no_cut) file.SyncData();
    return game_end;
  };
  const auto cut_back = [&](std::uint64_t game_end) {
    if (game_end == boundary && !before.old_tail.empty()) {
      // Nothing follows the partial record the night wrote over: it comes back.
      state_.SetTailPending(which);
      SyncJournal();
      file.Cut(before.old_length);
      // The cut durable first: the old part's rewrite without it would
      // make the night's bytes after it the rest of a whole record.
      // Both under the lease, the rewrite durable too: a record of
      // another program after the old end before then would follow
      // bytes that are not yet the game's again.
      file.SyncData();
      file.WriteAt(boundary, before.old_tail, "");
      file.SyncData();
    } else {
      file.Cut(game_end);
    }
    // The lease is given back before the cut is durable, so that no other
    // program waits on a flush: the file's step is marked done only after
    // the flush below, and a crash before it leaves what the next scan
    // judges anew. A record another program appends now lands at the
    // cut, over the place of a night's record, where that scan takes it
    // for the game's, as any record of the game's that survives there.
  };
  if (!LookAndCut(file, boundary, look, cut_back) || put_back) return 0;
  file.SyncData();
  return left;
}

}  // namespace vaultrax
