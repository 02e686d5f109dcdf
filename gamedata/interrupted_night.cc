#include "gamedata/interrupted_night.h"

#include <array>

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace vaultrax {
namespace {

// Far beyond any journal of a 65,535-player night with its repairs.
constexpr std::size_t kMostJournal = 256u * 1024 * 1024;

std::string interrupted_night_report;

void StopOnFailure(int code, const std::string& context, int exit_code) {
  NoteIoResult(code);
  if (ReportIoError(context)) platform::StopProcess(exit_code);
}

// One of the game's files, opened for the undo by its own steps.
struct UndoFile {
  const char* bare_name;
  int exit_code;
  platform::RecordFile file{};

  std::string Name() const { return GameFileName(bare_name); }
  void Open() { StopOnFailure(platform::OpenReadWrite(Name(), file), "OPENING " + Name(), exit_code); }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, const std::string& what) {
    NoteIoResult(platform::SeekTo(file, offset));
    NoteIoResult(platform::WriteExact(file, bytes));
    StopOnFailure(kIoOk, "WRITING " + what + Name(), exit_code);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> ReadAt(std::uint64_t offset, const std::string& what) {
    std::array<std::uint8_t, N> bytes{};
    NoteIoResult(platform::SeekTo(file, offset));
    StopOnFailure(platform::ReadExact(file, bytes), "READING " + what + Name(), exit_code);
    return bytes;
  }
  std::vector<std::uint8_t> ReadFrom(std::uint64_t offset) {
    std::uint64_t length = 0;
    StopOnFailure(platform::QueryLength(file, length), "READING " + Name(), exit_code);
    std::vector<std::uint8_t> bytes(length > offset ? length - offset : 0);
    NoteIoResult(platform::SeekTo(file, offset));
    StopOnFailure(platform::ReadExact(file, bytes), "READING " + Name(), exit_code);
    return bytes;
  }
  void Finish() {
    StopOnFailure(platform::SyncRecordFile(file), "FLUSHING " + Name(), exit_code);
    StopOnFailure(platform::CloseFile(file), "CLOSING " + Name(), exit_code);
  }
};

// The night's own value gives way to the one before it; a value the game
// has changed since keeps the game's change, less what the night took or
// gave.
std::array<std::uint8_t, 8> BalanceBeforeTheNight(const std::array<std::uint8_t, 8>& old_balance,
                                                  const std::array<std::uint8_t, 8>& now, const Share& night) {
  std::array<std::uint8_t, 8> robbed{};
  WriteDouble(robbed, 0, night.balance_left);
  if (now == robbed || now == old_balance) return old_balance;
  std::array<std::uint8_t, 8> given_back{};
  WriteDouble(given_back, 0, ReadDouble(now, 0) + (ReadDouble(old_balance, 0) - night.balance_left));
  return given_back;
}

std::array<std::uint8_t, kReal48Size> CreditsBeforeTheNight(const std::array<std::uint8_t, kReal48Size>& old_credits,
                                                            const std::array<std::uint8_t, kReal48Size>& now,
                                                            const Real48& stolen) {
  const Real48 before{old_credits};
  const Real48 paid = CreditsWithLoot(before, stolen);
  if (now == paid.bytes || now == old_credits) return old_credits;
  const double left = DecodeReal48(Real48{now}) - (DecodeReal48(paid) - DecodeReal48(before));
  return ToReal48(left < 0.0 ? 0.0 : left).bytes;
}

bool MessageOfTheNight(const NightJournal& journal, std::span<const std::uint8_t> record, std::size_t k) {
  const std::size_t per_victim = journal.message_texts.size();
  if (k >= journal.victims.size() * per_victim) return false;
  const std::size_t which = k % per_victim;
  return ReadUint16(record, kToPlayerOffset) == journal.victims.Number(k / per_victim) &&
         ReadInt16(record, kMessageCodeOffset) == journal.message_codes[which] &&
         ReadTextField(record, kMessageDate) == journal.message_date &&
         TextFits(ReadTextField(record, kMessageText), journal.message_texts[which], kMessageText.capacity);
}

bool NewsOfTheNight(const NightJournal& journal, std::span<const std::uint8_t> record, std::size_t k) {
  return k < journal.news_texts.size() && ReadTextField(record, kNewsDate) == journal.news_date &&
         TextFits(ReadTextField(record, kNewsText), journal.news_texts[k], kNewsText.capacity);
}

JournalRepair WorkOutRepair(UndoFile& undo, const JournalAppendedFile& before, std::size_t record_size,
                            const IsNightRecord& is_night) {
  const std::uint64_t boundary = before.old_length - before.old_tail.size();
  const std::vector<std::uint8_t> region = undo.ReadFrom(boundary);
  std::uint64_t length = 0;
  platform::QueryLength(undo.file, length);
  if (length < boundary) return {length, {}, length};  // cut short by someone else: left alone
  return RepairAppendedFile(before, record_size, region, is_night);
}

void Repair(UndoFile& undo, const JournalRepair& repair) {
  undo.WriteAt(repair.offset, repair.bytes, "");
  StopOnFailure(platform::TruncateRecordFile(undo.file, repair.length), "WRITING " + undo.Name(), undo.exit_code);
}

void Undo(NightJournal& journal) {
  const std::string journal_name = GameFileName(kJournalName);
  UndoFile players{kPlayerFileName, kExitPlayerFile};
  UndoFile aliens{kAlienFileName, kExitAlienFile};
  UndoFile messages{kMessageFileName, kExitMessageFile};
  UndoFile news{kNewsFileName, kExitNewsWriting};
  players.Open();
  aliens.Open();
  messages.Open();
  news.Open();
  // Worked out once and kept: a second look after a partial repair would
  // see the other program's records twice.
  if (!journal.message_repair || !journal.news_repair) {
    journal.message_repair = WorkOutRepair(messages, journal.messages, kMessageRecordSize,
                                           [&](auto record, std::size_t k) { return MessageOfTheNight(journal, record, k); });
    journal.news_repair = WorkOutRepair(news, journal.news, kNewsRecordSize,
                                        [&](auto record, std::size_t k) { return NewsOfTheNight(journal, record, k); });
    const EncodedJournal encoded = EncodeJournal(journal);
    StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), journal_name, encoded.Pieces()),
                  "WRITING " + journal_name, kExitJournal);
  }
  const double share = ShareOf(journal.take_percent);
  Real48 stolen;
  for (std::size_t i = 0; i < journal.victims.size(); ++i) {
    const std::uint16_t number = journal.victims.Number(i);
    const auto old_balance = journal.victims.OldBalance(i);
    const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize + kBankBalanceOffset;
    const std::string record = "Record #" + std::to_string(number) + ", ";
    const auto now = players.ReadAt<8>(at, record);
    const Share night = TakeShare(ReadDouble(old_balance, 0), share);
    stolen = AddTaken(stolen, night.taken);
    const auto put_back = BalanceBeforeTheNight(old_balance, now, night);
    if (put_back != now) players.WriteAt(at, put_back, record);
  }
  const std::uint64_t at = std::uint64_t{journal.robber} * kAlienRecordSize + kCreditsOffset;
  const std::string record = "Record #" + std::to_string(journal.robber) + ", ";
  const auto now = aliens.ReadAt<kReal48Size>(at, record);
  const auto put_back = CreditsBeforeTheNight(journal.old_credits, now, stolen);
  if (put_back != now) aliens.WriteAt(at, put_back, record);
  Repair(messages, *journal.message_repair);
  Repair(news, *journal.news_repair);
  players.Finish();
  aliens.Finish();
  messages.Finish();
  news.Finish();
  StopOnFailure(platform::RemoveFileDurably(journal_name), "REMOVING " + journal_name, kExitJournal);
}

}  // namespace

void BeginNight(NightJournal& journal) {
  if (!journal.victims.empty()) CheckPlayerWrites(journal.victims.Number(journal.victims.size() - 1));
  CheckAlienWrite(journal.robber);
  journal.messages = PrepareMessageAppends(journal.message_texts.size() * journal.victims.size());
  journal.news = PrepareNewsAppends(journal.news_texts.size());
  journal.night_date = TodayDateText();
  journal.game_day_set = GameDaySetAtStart();
  journal.old_game_day = 0;
  journal.game_day = GameDay(GameConfig());
  const std::string name = GameFileName(kJournalName);
  const EncodedJournal encoded = EncodeJournal(journal);
  StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), name, encoded.Pieces()), "WRITING " + name,
                kExitJournal);
  platform::HoldStopSignals();
}

void FinishNight() {
  FlushPlayerFile();
  FlushAlienFile();
  FlushMessageFile();
  FlushNewsFile();
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal);
}

void EndNight() { platform::ReleaseStopSignals(); }

void RecoverInterruptedNight() {
  const std::string name = GameFileName(kJournalName);
  // Left by a night stopped while writing its journal, before any game write.
  platform::RemoveFileDurably(GameFileName(kJournalTempName));
  std::vector<std::uint8_t> bytes;
  const int code = platform::ReadWholeFile(name, kMostJournal, bytes);
  // No journal, or no game directory: the configuration's own read reports that.
  if (code == kFileNotFound || code == kPathNotFound) return;
  StopOnFailure(code, "READING " + name, kExitJournal);
  NightJournal journal;
  if (!DecodeJournal(bytes, journal)) {
    platform::WriteLineUnchecked(name + " is damaged or was not written by VAULTRAX: the game was not touched.");
    platform::WriteLineUnchecked("Look after the game's files, then remove " + name + " to run again.");
    platform::StopProcess(kExitJournal);
  }
  Undo(journal);
  interrupted_night_report = "\xFE The interrupted night of " + FormatDateText(journal.night_date) + " was undone...";
}

const std::string& InterruptedNightReport() { return interrupted_night_report; }

}  // namespace vaultrax
