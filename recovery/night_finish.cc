// The finishing of a night that committed: its news appended.
#include "recovery/night_undo.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <set>

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_path.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "gamedata/message_news_files.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "recovery/appended_records.h"
#include "recovery/balance_judgement.h"
#include "recovery/file_verdict.h"
#include "recovery/named_figures.h"
#include "platform/boot_id.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/recovery_steps.h"
#include "recovery/night_records.h"
#include "recovery/undo_file.h"

namespace vaultrax {

namespace {

std::vector<std::string> FinishReport(const std::string& night_of, const NightState& state) {
  std::vector<std::string> lines{"\xFE The interrupted night of " + night_of + " was finished: its news was added..."};
  if (state.Rewritten(AppendedFile::kNews)) {
    lines.push_back(std::string("  \xFE ") + kNewsFileName +
                    " was rewritten since the night (its old records purged?): the news went at its end...");
  }
  return lines;
}

// The night's news lines in region, as the journal's version wrote them:
// each record taken for one goes into block (offset to line) and found.
RecordMatcher CommittedNewsMatcher(std::uint16_t version, std::size_t lines, const LineFits& fits,
                                   std::span<const std::uint8_t> region, std::uint64_t boundary,
                                   std::map<std::uint64_t, std::size_t>& block, std::vector<std::size_t>& found) {
  if (version <= kLastVersionWithALineAWrite) return NewsLineWrites(lines, fits, block, found);
  block = NightsNewsBlock(region, boundary, lines, fits);
  RecordMatcher matcher;
  matcher.night = [&block, &found](std::span<const std::uint8_t>, std::uint64_t offset, std::span<const std::uint8_t>) {
    const auto at = block.find(offset);
    if (at == block.end()) return false;
    found.push_back(at->second);
    return true;
  };
  matcher.could_be_night = [&block](std::span<const std::uint8_t>, const KnownBytes&, std::uint64_t offset) {
    return block.contains(offset);
  };
  return matcher;
}

// Where nothing is cut (before stays_before), what of the night's news is
// there stays, and only the rest is added: present, by line. A torn line of
// the block that the game's records follow is written again where it is, a
// whole record at a whole-record offset: torn_lines.
void LinesThatStay(const std::vector<ScannedRecord>& records, const std::map<std::uint64_t, std::size_t>& block,
                   const std::vector<std::size_t>& found, std::uint64_t stays_before, std::vector<bool>& present,
                   std::vector<std::pair<std::uint64_t, std::size_t>>& torn_lines) {
  std::fill(present.begin(), present.end(), false);
  torn_lines.clear();
  std::size_t k = 0;
  for (const ScannedRecord& record : records) {
    const bool stays = record.offset < stays_before;
    if (const auto line = block.find(record.offset);
        record.kind == RecordKind::kTorn && stays && line != block.end() && record.size == kNewsRecordSize) {
      torn_lines.emplace_back(record.offset, line->second);
    }
    if (record.kind != RecordKind::kNight) continue;
    if (stays) present[found[k]] = true;
    ++k;
  }
}

// The missing lines in one write, as the night appends them.
void AppendMissingLines(UndoFile& news, std::span<const std::uint8_t> missing, bool rewritten,
                        const FileBeforeAppends& before, std::uint64_t boundary) {
  if (news.HoldAgainstWriters()) {
    // No other program appends under the lease: the end looked at is the
    // end written at.
    const std::uint64_t at = WhereTheNewsGoes(news.Length(), rewritten, before, boundary);
    news.WriteAt(at, missing, RecordText(at / kNewsRecordSize));
    news.ReleaseWriters();
    return;
  }
  // Another program has the file open: after whatever it holds, from the
  // next record boundary, in one O_APPEND write that cannot land on it.
  const std::uint64_t length = news.Length();
  std::vector<std::uint8_t> padded((kNewsRecordSize - length % kNewsRecordSize) % kNewsRecordSize, 0);
  padded.insert(padded.end(), missing.begin(), missing.end());
  news.Append(padded, RecordText(length / kNewsRecordSize));
}

}  // namespace

std::uint64_t WhereTheNewsGoes(std::uint64_t at, bool rewritten, const FileBeforeAppends& news, std::uint64_t boundary) {
  if (rewritten) {
    // After a partial record of the game's: at the next record boundary.
    return (at + kNewsRecordSize - 1) / kNewsRecordSize * kNewsRecordSize;
  }
  if (at == news.old_length && !news.old_tail.empty()) return boundary;
  // A partial record past the old end that nothing follows: a torn line
  // of the night's, written over so that every line lands whole on a
  // record boundary.
  if (at > news.old_length && at % kNewsRecordSize != 0) return at - at % kNewsRecordSize;
  return at;
}

// The news a committed night did not get to append, after what of it is
// there: its lines after the game's last record are written again, in
// their order, those before it stay.
std::vector<std::string> FinishCommittedNight(const NightJournal& journal, NightState& state,
                                              platform::RecordFile& journal_file) {
  const std::string night_of = FormatDateText(journal.night_date);
  const std::string failed_line = FinishFailedLine(night_of);
  if (state.Done() != RecoveryDone::kNo) return FinishReport(night_of, state);
  const CommitRecord commit = state.Commit();
  UndoFile news{kNewsFileName, kNewsRecordSize, kExitNewsWriting, failed_line};
  news.OpenOrCreateAppending();
  const std::uint64_t boundary = journal.news.old_length - journal.news.old_tail.size();
  std::vector<bool> present(commit.news.size(), false);
  std::vector<std::pair<std::uint64_t, std::size_t>> torn_lines;  // offset, line
  // A news file rewritten since the night is not cut: its lines go after
  // whatever it holds, once too many rather than not at all.
  const bool rewritten = state.Rewritten(AppendedFile::kNews) || !KeptItsOldRecords(news, journal.news);
  if (rewritten && !state.Rewritten(AppendedFile::kNews)) {
    state.SetRewritten(AppendedFile::kNews);
    SyncJournalFile(journal_file, failed_line);
  }
  const LineFits fits = [&](std::span<const std::uint8_t> record, std::size_t which, const KnownBytes* known) {
    return FieldCheck(known)
        .Text(record, kNewsDate, TextPattern{true, journal.news_date, ""})
        .Text(record, kNewsText, TextPattern{true, commit.news[which], ""})
        .Fits();
  };
  const auto look = [&](std::uint64_t length, bool no_cut) -> std::optional<std::uint64_t> {
    std::vector<std::uint8_t> region(length - boundary);
    news.ReadAt(boundary, region, "");
    std::vector<std::size_t> found;
    std::map<std::uint64_t, std::size_t> block;
    const RecordMatcher matcher =
        CommittedNewsMatcher(state.Version(), commit.news.size(), fits, region, boundary, block, found);
    auto records = ScanAppended(region, boundary, kNewsRecordSize, matcher);
    MarkLengthWithoutBytes(records, region, journal.news.old_tail);
    const std::uint64_t game_end = EndOfGameRecords(records, boundary);
    LinesThatStay(records, block, found, no_cut ? ~std::uint64_t{0} : game_end, present, torn_lines);
    return game_end;
  };
  if (!rewritten) LookAndCut(news, boundary, look, [&](std::uint64_t game_end) { news.Cut(game_end); });
  const auto line_record = [&](std::size_t which) {
    NewsRecord record;
    SetNewsText(record, commit.news[which]);
    SetNewsTime(record, NewsTimeText());
    SetNewsDate(record, journal.news_date);
    return record;
  };
  for (const auto& [offset, which] : torn_lines) {
    news.WriteAt(offset, line_record(which).bytes, RecordText(offset / kNewsRecordSize));
    present[which] = true;
  }
  std::vector<std::uint8_t> missing;
  for (std::size_t which = 0; which < commit.news.size(); ++which) {
    if (present[which]) continue;
    const NewsRecord record = line_record(which);
    missing.insert(missing.end(), record.bytes.begin(), record.bytes.end());
  }
  if (!missing.empty()) AppendMissingLines(news, missing, rewritten, journal.news, boundary);
  news.Finish();
  state.SetDone(RecoveryDone::kFinished);
  SyncJournalFile(journal_file, failed_line);
  return FinishReport(night_of, state);
}

}  // namespace vaultrax
