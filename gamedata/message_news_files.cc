#include "gamedata/message_news_files.h"

#include <algorithm>

#include "calendar/calendar.h"
#include "console/console_services.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "platform/exit_codes.h"

namespace vaultrax {
namespace {

GameFile message_file{"TWSMF.DAT", kMessageRecordSize, kExitMessageFile};
GameFile news_file{"TWOPENG.DAT", kNewsRecordSize, kExitNewsFile};

}  // namespace

void OpenMessageFile() { OpenOrCreateGameFile(message_file); }
void OpenNewsFile() { OpenOrCreateGameFile(news_file); }
void CloseMessageFile() { CloseGameFile(message_file); }
void CloseNewsFile() { CloseGameFile(news_file); }

void AppendMessage(const MessageRecord& message) {
  PositionAtEnd(message_file);
  StopOnFileError(message_file, "SEEKING During WRITE, End Of File, ", kExitMessageFile);
  AppendRecord(message_file, message.bytes);
  StopOnFileError(message_file, "WRITING ", kExitMessageFile);
}

void AppendNews(std::string_view text) {
  const std::uint64_t count = PositionAtEnd(news_file);
  StopOnRecordError(news_file, "SEEKING During WRITE, Record #", count, kExitNewsAppend);
  NewsRecord news;
  SetNewsText(news, text);
  SetNewsTime(news, NewsTimeText());
  SetNewsDate(news, NewsDateText());
  AppendRecord(news_file, news.bytes);
  // The report names the count after the write, as the file now holds it.
  std::uint64_t length = 0;
  NoteIoResult(platform::QueryLength(news_file.file, length));
  StopOnRecordError(news_file, "WRITING Record #", length / kNewsRecordSize, kExitNewsAppend);
}

std::string NewsTimeText() { return CountryUpperCaseText(StampTime()); }

std::string NewsDateText() {
  std::string date = ShortGameDate(GameDay(GameConfig()));
  std::replace(date.begin(), date.end(), '-', '/');
  return date;
}

}  // namespace vaultrax
