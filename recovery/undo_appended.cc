// The records the night appended: told apart (undo_scan.h), then cut or
// readdressed.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

NightMessages NightUndo::FindMessages(const Evidence& evidence) const {
  NightMessages night;
  night.journal = &journal_;
  night.version = state_.Version();
  night.messages_end = evidence.messages_end;
  night.pairs = state_.KeepsPositions() && !journal_.legacy;
  // On the night's boot and mount (from the fourth version) only a victim
  // whose write had begun may have messages no position proves: the last
  // such one, or one whose write did not tell where it ended.
  const bool in_flight_only = evidence.mapped && state_.KeepsPositions() && !journal_.legacy;
  night.by_content.assign(journal_.victims.size(), false);
  for (std::size_t v = 0; v < journal_.victims.size(); ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    night.by_content[v] = !in_flight_only || v < state_.MessagesInFlight();
  }
  const std::size_t vouched = evidence.mapped ? state_.Reached() : state_.Durable();
  // There another client's append may land where the night's offset says
  // its own did: no position is proof, and contents decide.
  if (files_.messages_shared) return night;
  for (std::size_t v = 0; v < std::min<std::size_t>(vouched, journal_.victims.size()); ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    const std::optional<MessagesPosition> position = state_.Position(v);
    if (!position) continue;
    night.positions.push_back({position->offset, v, position->hash});
  }
  std::sort(night.positions.begin(), night.positions.end(),
            [](const ProvenPosition& a, const ProvenPosition& b) { return a.offset < b.offset; });
  return night;
}

bool NightUndo::RecordZeroIsAPlayer() {
  if (players_.Length() < kPlayerRecordSize) return false;
  PlayerRecord zero;
  players_.ReadAt(0, zero.bytes, RecordText(0));
  return !PlayerNameBytes(zero).empty() || ActiveFlag(zero) != 0;
}

std::size_t NightUndo::KeepStaying(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                                   const AppendedScan& scan, std::size_t staying, AppendedFile which) {
  const std::vector<RecordKind>& kinds = scan.kinds;
  const std::size_t size = file.record_size;
  std::size_t left = 0;
  const bool readdress = which == AppendedFile::kMessages && !state_.MessagesKeepTheirAddress();
  // Where every message of the night has its proven place, bytes past the
  // last whole record are no torn one of its: another program's record
  // being written.
  const bool partial_is_anothers = which == AppendedFile::kMessages && (length - boundary) % size != 0 &&
                                   scan.every_message_placed;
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

std::size_t NightUndo::UndoAppended(UndoFile& file, const FileBeforeAppends& before, AppendedFile which,
                                    const NightMessages& messages) {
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
    const ReadBytes read = [&file](std::uint64_t offset, std::span<std::uint8_t> bytes) {
      file.ReadAt(offset, bytes, "");
    };
    const ScanExtent extent{boundary, length, size, before.old_tail};
    const AppendedScan scan = only_the_cut                        ? AppendedScan{}
                              : which == AppendedFile::kMessages ? ScanMessages(read, extent, messages)
                                                                 : ScanNews(read, extent, journal_);
    const std::vector<RecordKind>& kinds = scan.kinds;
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
    left = KeepStaying(file, boundary, length, scan, no_cut ? kinds.size() : game_records, which);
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
