#include "gamedata/message_news_files.h"

#include <algorithm>
#include <array>

#include "calendar/calendar.h"
#include "console/console_services.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"

namespace vaultrax {
namespace {

GameFile message_file{kMessageFileName, kMessageRecordSize, kExitMessageFile};
GameFile news_file{kNewsFileName, kNewsRecordSize, kExitNewsFile};

}  // namespace

void OpenMessageFile() { OpenOrCreateGameFile(message_file); }
void OpenNewsFile() { OpenOrCreateGameFile(news_file); }
void CloseMessageFile() { CloseGameFile(message_file); }
void CloseNewsFile() { CloseGameFile(news_file); }

namespace {

// Records are their bytes and nothing else, so an array of them is the
// bytes of one write as they stand.
template <typename Record>
std::span<const std::uint8_t> Joined(std::span<const Record> records) {
  // Padding or a second member would put stray bytes in the file and shift the records after it,
  // so the build fails instead.
  static_assert(sizeof(Record) == sizeof(Record::bytes));
  return {reinterpret_cast<const std::uint8_t*>(records.data()), records.size_bytes()};
}

}  // namespace

std::uint64_t AppendMessages(std::span<const MessageRecord> messages) {
  // Only the first append looks for the file's end: later ones go to the
  // end by O_APPEND, and a length asked for would tell nothing more.
  if (!message_file.appended) {
    PositionAtEnd(message_file);
    StopOnFileError(message_file, "SEEKING During WRITE, End Of File, ", kExitMessageFile);
    // Where it can be proven, the ends are known without asking the kernel.
    platform::WatchAppends(message_file.file);
  }
  AppendRecord(message_file, Joined(messages));
  if (IoErrorPending()) [[unlikely]] StopOnFileError(message_file, "WRITING ", kExitMessageFile);
  return message_file.appended_end;
}

void AppendNews(std::span<const std::string> lines) {
  const std::uint64_t count = PositionAtEnd(news_file);
  StopOnRecordError(news_file, "SEEKING During WRITE, Record #", count, kExitNewsWriting);
  std::array<NewsRecord, 4> news{};
  // Lines past the fourth are dropped; with fewer, only the filled records are written.
  const std::size_t n = std::min(lines.size(), news.size());
  for (std::size_t i = 0; i < n; ++i) {
    SetNewsText(news[i], lines[i]);
    SetNewsTime(news[i], NewsTimeText());
    SetNewsDate(news[i], NewsDateText());
  }
  AppendRecord(news_file, Joined(std::span<const NewsRecord>(news).first(n)));
  // The report names the count after the write, as the file now holds it.
  std::uint64_t length = 0;
  // A failed write is still pending here, because a successful query leaves it in place, so the
  // one check below catches either failure.
  NoteIoResult(platform::QueryLength(news_file.file, length));
  StopOnRecordError(news_file, "WRITING Record #", length / kNewsRecordSize, kExitNewsWriting);
}

namespace {

// One length query serves the reservation and the journal.
FileBeforeAppends PrepareAppends(GameFile& game_file, std::uint64_t records, int exit_code) {
  FileBeforeAppends before;
  NoteIoResult(platform::QueryLength(game_file.file, before.old_length));
  StopOnFileError(game_file, "SEEKING During WRITE, End Of File, ", exit_code);
  // Rounds down to a whole record: with 186-byte records and an old length of 472, 472 % 186 is
  // 100, so the boundary is 372 and old_tail gets 100 bytes.
  const std::uint64_t boundary = before.old_length - before.old_length % game_file.record_size;
  NoteIoResult(platform::ReserveSpace(game_file.file, boundary, records * game_file.record_size));
  StopOnFileError(game_file, "RESERVING SPACE, ", exit_code);
  before.old_tail.resize(before.old_length - boundary);
  // Two steps share one check: a read that succeeds does not clear the code of a failed seek. When
  // the file ends on a boundary, the tail is empty and no bytes are asked for.
  NoteIoResult(platform::SeekTo(game_file.file, boundary));
  NoteIoResult(platform::ReadExact(game_file.file, before.old_tail));
  StopOnFileError(game_file, "READING ", exit_code);
  // A file without a whole record leaves last_record empty; in the 472-byte example it holds bytes
  // 186 to 371.
  if (boundary >= game_file.record_size) {
    before.last_record.resize(game_file.record_size);
    NoteIoResult(platform::SeekTo(game_file.file, boundary - game_file.record_size));
    NoteIoResult(platform::ReadExact(game_file.file, before.last_record));
    StopOnFileError(game_file, "READING ", exit_code);
  }
  return before;
}

}  // namespace

FileBeforeAppends PrepareMessageAppends(std::uint64_t records) {
  return PrepareAppends(message_file, records, kExitMessageFile);
}
FileBeforeAppends PrepareNewsAppends(std::uint64_t records) { return PrepareAppends(news_file, records, kExitNewsWriting); }

void EndMessageAppends() { platform::EndAppendWatch(); }

void FlushMessageFile() {
  NoteIoResult(platform::SyncRecordFile(message_file.file));
  StopOnFileError(message_file, "FLUSHING ", kExitMessageFile);
}

void FlushMessageData() {
  NoteIoResult(platform::SyncRecordFileData(message_file.file));
  StopOnFileError(message_file, "FLUSHING ", kExitMessageFile);
}

void FlushNewsFile() {
  NoteIoResult(platform::SyncRecordFile(news_file.file));
  StopOnFileError(news_file, "FLUSHING ", kExitNewsWriting);
}

std::string NewsTimeText() { return CountryUpperCaseText(StampTime()); }

std::string NewsDateText() {
  std::string date = ShortGameDate(GameDay(GameConfig()));
  // A date such as 06-19-02 becomes 06/19/02.
  std::replace(date.begin(), date.end(), '-', '/');
  return date;
}

}  // namespace vaultrax
