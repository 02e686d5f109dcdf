// The steps shared by the four record files: every file step is checked at
// once, reported with its context and ends the run with the file's exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "gamedata/io_error.h"
#include "platform/file.h"

namespace vaultrax {

inline constexpr const char* kAlienFileName = "ALIENS.DAT";
inline constexpr const char* kPlayerFileName = "TWUSER.DAT";
inline constexpr const char* kMessageFileName = "TWSMF.DAT";
inline constexpr const char* kNewsFileName = "TWOPENG.DAT";

struct GameFile {
  const char* bare_name;
  std::size_t record_size;
  int exit_code;
  platform::RecordFile file{};
  bool partial_tail = false;  // the file ended inside a record at the last PositionAtEnd
  bool appended = false;      // by this run: the file has ended on a record boundary since
  std::uint64_t appended_end = 0;  // where the last append ended, when known; else 0
};

// When the last step failed: the report with the context step_text + name,
// or step_text + n + ", " + name, and the end of the run with exit_code.
// Every record of a night passes here, so the context is built only then.
void StopOnFileError(const GameFile& game_file, const char* step_text, int exit_code);
void StopOnRecordError(const GameFile& game_file, const char* step_text, std::uint64_t n,
                       int exit_code);

// The file's full name, GameDataPath + bare name.
std::string FullName(const GameFile& game_file);
// "OPENING " + name; never creates the file.
void OpenGameFile(GameFile& game_file);
// As OpenGameFile, but a missing file is created empty, and every write
// goes to the file's end (AppendRecord).
void OpenOrCreateGameFile(GameFile& game_file);
// "CLOSING " + name.
void CloseGameFile(GameFile& game_file);

namespace game_file_detail {
// The steps of the two below as a seek and a transfer, for a file that is
// not open or a failure pending; and the stop after a failed read.
void ReadRecordBySeek(GameFile& game_file, std::uint16_t n, std::span<std::uint8_t> record, const char* seek_text,
                      const char* transfer_text);
const char* TryWriteFieldBySeek(GameFile& game_file, std::uint16_t n, std::size_t field_offset,
                                std::span<const std::uint8_t> field, const char* seek_text, const char* transfer_text);
[[noreturn]] void StopOnFailedRead(GameFile& game_file, int code, std::uint16_t n, const char* transfer_text);
// AppendRecord's way for a file not open or not appending, and over a
// partial tail.
void AppendFirst(GameFile& game_file, std::span<const std::uint8_t> record);
}  // namespace game_file_detail

// Record n by number; the context is the step's text, n and the name.
// The robbery pass reads every victim's record and writes every balance:
// an open file with no failure pending has no seek to fail, and each goes
// from here straight to the file changes.
inline void ReadNumberedRecord(GameFile& game_file, std::uint16_t n, std::span<std::uint8_t> record,
                               const char* seek_text, const char* transfer_text) {
  if (game_file.file.handle < 0 || IoErrorPending()) [[unlikely]] {
    game_file_detail::ReadRecordBySeek(game_file, n, record, seek_text, transfer_text);
    return;
  }
  const int code = platform::ReadExactAt(game_file.file, std::uint64_t{n} * game_file.record_size, record);
  if (code != kIoOk) [[unlikely]] game_file_detail::StopOnFailedRead(game_file, code, n, transfer_text);
}
// Records n, n + 1, ... into records (a whole number of them) in one read.
// false, with nothing reported, where the file ends among them: each is then
// read alone, as the caller comes to it, so that a failure comes where that
// record's own read would meet it. Another failure is reported for record
// n, the first the read asked for.
bool ReadNumberedRecords(GameFile& game_file, std::uint16_t n, std::span<std::uint8_t> records,
                         const char* seek_text, const char* transfer_text);

// Writes one field of record n, and nothing else of it: the rest of the
// record may have been changed by the game meanwhile.
void WriteNumberedField(GameFile& game_file, std::uint16_t n, std::size_t field_offset,
                        std::span<const std::uint8_t> field, const char* seek_text, const char* transfer_text);
// The same, but a failure does not end the run: the context of the step
// that failed is returned with its error pending (StopOnRecordError ends
// it), nullptr when the field is written.
inline const char* TryWriteNumberedField(GameFile& game_file, std::uint16_t n, std::size_t field_offset,
                                         std::span<const std::uint8_t> field, const char* seek_text,
                                         const char* transfer_text) {
  if (game_file.file.handle < 0 || IoErrorPending()) [[unlikely]] {
    return game_file_detail::TryWriteFieldBySeek(game_file, n, field_offset, field, seek_text, transfer_text);
  }
  const int code =
      platform::WriteExactAt(game_file.file, std::uint64_t{n} * game_file.record_size + field_offset, field);
  if (code == kIoOk) [[likely]] return nullptr;
  NoteIoResult(code);
  return transfer_text;
}
// What the file holds of record n's field, read past a pending error and
// leaving it as it is; false where it cannot be read.
bool PeekNumberedField(GameFile& game_file, std::uint16_t n, std::size_t field_offset, std::span<std::uint8_t> field);

// The number of whole records in the file, and the file positioned right
// after them. Both steps are noted for the caller's report.
std::uint64_t PositionAtEnd(GameFile& game_file);
// Writes a record at the end of a file opened by OpenOrCreateGameFile: over
// a partial tail found by PositionAtEnd, otherwise after whatever the file
// holds by now. Only the first append of a run looks for a partial tail;
// later ones would only find another program's record half written.
// Records that end off a record boundary are a failed write. The step is
// noted for the caller's report.
inline void AppendRecord(GameFile& game_file, std::span<const std::uint8_t> record) {
  platform::RecordFile& file = game_file.file;
  if (game_file.partial_tail || !file.appending || file.handle < 0) [[unlikely]] {
    game_file_detail::AppendFirst(game_file, record);
    return;
  }
  // Every append of the night but the first: at the end of an open file,
  // and where it ended, in one call. Records that landed off a record
  // boundary (after a partial record of another program's) would leave
  // every later one misread: the night stops.
  std::uint64_t end = 0;
  int code = platform::AppendAtEnd(file, record, end);
  if (code == kIoOk && end % game_file.record_size != 0) [[unlikely]] code = kDiskWriteError;
  game_file.appended_end = code == kIoOk ? end : 0;
  game_file.appended = true;
  NoteIoResult(code);
}

// n in plain decimal: IntToText with width 4, then TrimLeft.
std::string RecordNumberText(std::uint64_t n);

}  // namespace vaultrax
