/*
 * Reaches the fixed-size records of a game file by number, record n starting at n times
 * record_size, and turns failures into a report and the end of the run. The result of a step goes
 * to NoteIoResult, and the StopOn call after it returns at once unless an error is pending.
 * PeekNumberedField instead answers with a plain false, and PositionAtEnd and AppendFirst leave
 * their error pending for the caller. Those two also share partial_tail and appended, which decide
 * how the end of the file is found and written.
 */
#include "gamedata/game_file.h"

#include "gamedata/game_path.h"
#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/process.h"
#include "text/text_format.h"

namespace vaultrax {

// The text stands directly before the file name, so it has to bring its own trailing blank, as
// "OPENING " does.
void StopOnFileError(const GameFile& game_file, const char* step_text, int exit_code) {
  if (!IoErrorPending()) return;
  ReportIoError(std::string(step_text) + FullName(game_file));
  platform::StopProcess(exit_code);
}

void StopOnRecordError(const GameFile& game_file, const char* step_text, std::uint64_t n,
                       int exit_code) {
  if (!IoErrorPending()) return;
  ReportIoError(std::string(step_text) + RecordNumberText(n) + ", " + FullName(game_file));
  platform::StopProcess(exit_code);
}

std::string FullName(const GameFile& game_file) { return GameFileName(game_file.bare_name); }

namespace {

// A file whose attributes would keep the undo from putting back what the
// night writes is refused as one that cannot be written.
void RefuseUnchangeable(GameFile& game_file) {
  if (!platform::FileUnchangeable(game_file.file)) return;
  // The result of this close is dropped, so that the report gives the refusal as its reason.
  platform::CloseFile(game_file.file);
  NoteIoResult(kFileAccessDenied);
  StopOnFileError(game_file, "OPENING ", game_file.exit_code);
}

}  // namespace

void OpenGameFile(GameFile& game_file) {
  NoteIoResult(platform::OpenReadWrite(FullName(game_file), game_file.file));
  StopOnFileError(game_file, "OPENING ", game_file.exit_code);
  RefuseUnchangeable(game_file);
}

void OpenOrCreateGameFile(GameFile& game_file) {
  const std::string name = FullName(game_file);
  int code = platform::OpenReadWriteAppending(name, game_file.file);
  // Only a missing file is created; with any other code the run stops below, so a file that is
  // there but cannot be opened is left alone.
  if (code == kFileNotFound) code = platform::CreateReadWriteAppending(name, game_file.file);
  NoteIoResult(code);
  StopOnFileError(game_file, "OPENING ", game_file.exit_code);
  RefuseUnchangeable(game_file);
}

void CloseGameFile(GameFile& game_file) {
  NoteIoResult(platform::CloseFile(game_file.file));
  StopOnFileError(game_file, "CLOSING ", game_file.exit_code);
}

std::string RecordNumberText(std::uint64_t n) {
  // Record numbers are 16-bit; a record count can be larger, so print it whole.
  if (n <= 0x7FFFFFFF) return TrimLeft(IntToText(static_cast<std::int32_t>(n), 4));
  // From 2147483648 on, the cast above would turn the number negative.
  return std::to_string(n);
}

void game_file_detail::StopOnFailedRead(GameFile& game_file, int code, std::uint16_t n,
                                        const char* transfer_text) {
  NoteIoResult(code);
  StopOnRecordError(game_file, transfer_text, n, game_file.exit_code);
  platform::StopProcess(game_file.exit_code);  // a failure was noted: not reached
}

void game_file_detail::ReadRecordBySeek(GameFile& game_file, std::uint16_t n, std::span<std::uint8_t> record,
                                        const char* seek_text, const char* transfer_text) {
  NoteIoResult(platform::SeekTo(game_file.file, std::uint64_t{n} * game_file.record_size));
  StopOnRecordError(game_file, seek_text, n, game_file.exit_code);
  NoteIoResult(platform::ReadExact(game_file.file, record));
  StopOnRecordError(game_file, transfer_text, n, game_file.exit_code);
}

// The span may cover several records in a row, starting at n. Only kDiskReadError from the read
// comes back as false, with nothing noted, so the caller can go on; a failed seek or another code
// ends the run.
bool ReadNumberedRecords(GameFile& game_file, std::uint16_t n, std::span<std::uint8_t> records,
                         const char* seek_text, const char* transfer_text) {
  NoteIoResult(platform::SeekTo(game_file.file, std::uint64_t{n} * game_file.record_size));
  StopOnRecordError(game_file, seek_text, n, game_file.exit_code);
  const int code = platform::ReadExact(game_file.file, records);
  if (code == kDiskReadError) return false;
  NoteIoResult(code);
  StopOnRecordError(game_file, transfer_text, n, game_file.exit_code);
  return true;
}

// Gives back the text of the step that failed, its error still pending, or nullptr on success.
// Only the field's bytes are written: with records of 100 bytes, field offset 20 of record 3 is
// byte 320.
const char* game_file_detail::TryWriteFieldBySeek(GameFile& game_file, std::uint16_t n, std::size_t field_offset,
                                                  std::span<const std::uint8_t> field, const char* seek_text,
                                                  const char* transfer_text) {
  NoteIoResult(platform::SeekTo(game_file.file, std::uint64_t{n} * game_file.record_size + field_offset));
  if (IoErrorPending()) return seek_text;
  NoteIoResult(platform::WriteExact(game_file.file, field));
  return IoErrorPending() ? transfer_text : nullptr;
}

void WriteNumberedField(GameFile& game_file, std::uint16_t n, std::size_t field_offset,
                        std::span<const std::uint8_t> field, const char* seek_text, const char* transfer_text) {
  const char* failed = TryWriteNumberedField(game_file, n, field_offset, field, seek_text, transfer_text);
  if (failed != nullptr) StopOnRecordError(game_file, failed, n, game_file.exit_code);
}

// No code is noted here, so a failure neither stops the run nor leaves an error pending. The file
// position moves all the same.
bool PeekNumberedField(GameFile& game_file, std::uint16_t n, std::size_t field_offset, std::span<std::uint8_t> field) {
  return platform::SeekTo(game_file.file, std::uint64_t{n} * game_file.record_size + field_offset) == kIoOk &&
         platform::ReadExact(game_file.file, field) == kIoOk;
}

std::uint64_t PositionAtEnd(GameFile& game_file) {
  std::uint64_t length = 0;
  if (game_file.appended) {
    NoteIoResult(platform::QueryLength(game_file.file, length));
  } else {
    NoteIoResult(platform::QuerySettledLength(game_file.file, game_file.record_size, length, game_file.partial_tail));
  }
  // Rounds down to whole records: 1050 bytes in records of 100 count as 10, and the position
  // becomes 1000, where the partial one begins.
  const std::uint64_t count = length / game_file.record_size;
  NoteIoResult(platform::SeekTo(game_file.file, count * game_file.record_size));
  return count;
}

void game_file_detail::AppendFirst(GameFile& game_file, std::span<const std::uint8_t> record) {
  platform::RecordFile& file = game_file.file;
  std::uint64_t end = 0;
  int code = platform::AppendExact(file, record, game_file.partial_tail);
  if (code == kIoOk && !game_file.partial_tail && !platform::AppendedEnd(file, end)) end = 0;
  // Stays 0 when the write failed or the end could not be learned, so 0 means that the end is
  // unknown.
  game_file.appended_end = 0;
  if (code == kIoOk && game_file.partial_tail) {
    // Written in place over the partial record, from the last whole one.
    game_file.appended_end = file.position;
  } else if (code == kIoOk && end != 0) {
    // An end off the record grid, such as 1050 with records of 100, counts as a failed write even
    // though the bytes went out, since no record number would lead to them.
    if (end % game_file.record_size != 0) {
      code = kDiskWriteError;
    } else {
      game_file.appended_end = end;
    }
  }
  NoteIoResult(code);
  game_file.partial_tail = false;
  // Set after a failure too: from here on PositionAtEnd asks for the plain length.
  game_file.appended = true;
}

}  // namespace vaultrax
