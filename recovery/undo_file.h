// The game's files as the undo opens, reads, writes and cuts them. Every
// failure ends the run after the line that says the next run will try again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "gamedata/io_error.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/file_changes.h"
#include "recovery/night_journal.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {

constexpr int kMostScans = 8;  // looks at a file another program keeps appending to

// A failed step ends the run after failed_line.
struct UndoFile {
  const char* bare_name;
  std::size_t record_size;
  int exit_code;
  std::string_view failed_line;
  platform::RecordFile file{};

  void StopOnFailure(int code, const std::string& context, int exit_code) const {
    vaultrax::StopOnFailure(code, context, exit_code, failed_line);
  }

  std::string Name() const { return GameFileName(bare_name); }
  void Open() { StopOnFailure(platform::OpenReadWrite(Name(), file), "OPENING " + Name(), exit_code); }
  void OpenOrCreate() {
    int code = platform::OpenReadWrite(Name(), file);
    if (code == kFileNotFound) {
      code = platform::CreateReadWriteAppending(Name(), file);
      if (code == kIoOk) code = platform::CloseFile(file);
      if (code == kIoOk) code = platform::OpenReadWrite(Name(), file);
    }
    StopOnFailure(code, "OPENING " + Name(), exit_code);
  }
  // Every write lands at the end, but for WriteAt's.
  void OpenOrCreateAppending() {
    int code = platform::OpenReadWriteAppending(Name(), file);
    if (code == kFileNotFound) code = platform::CreateReadWriteAppending(Name(), file);
    StopOnFailure(code, "OPENING " + Name(), exit_code);
  }
  void Append(std::span<const std::uint8_t> bytes, const std::string& what) {
    StopOnFailure(platform::AppendExact(file, bytes, false), "WRITING " + what + Name(), exit_code);
  }
  bool OpenIfThere() {
    const int code = platform::OpenReadWrite(Name(), file);
    if (code == kFileNotFound) return false;
    StopOnFailure(code, "OPENING " + Name(), exit_code);
    return true;
  }
  std::uint64_t Length() {
    std::uint64_t length = 0;
    StopOnFailure(platform::QueryLength(file, length), "READING " + Name(), exit_code);
    return length;
  }
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes, const std::string& what) {
    NoteIoResult(platform::SeekTo(file, offset));
    StopOnFailure(platform::ReadExact(file, bytes), "READING " + what + Name(), exit_code);
  }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, const std::string& what) {
    StopOnFailure(TryWriteAt(offset, bytes), "WRITING " + what + Name(), exit_code);
  }
  int TryWriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    NoteIoResult(platform::SeekTo(file, offset));
    return platform::WriteExact(file, bytes);
  }
  // What the file holds after a failed write, read without a stop.
  bool Peek(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    return platform::SeekTo(file, offset) == kIoOk && platform::ReadExact(file, bytes) == kIoOk;
  }
  void Cut(std::uint64_t length) {
    StopOnFailure(platform::TruncateRecordFile(file, length), "WRITING " + Name(), exit_code);
  }
  // False where another program has the file open, or it cannot be held:
  // then nothing may be cut.
  bool HoldAgainstWriters() {
    const int code = platform::HoldAgainstWriters(file);
    if (code == kSharingViolation) return false;
    StopOnFailure(code, "OPENING " + Name(), exit_code);
    return true;
  }
  void ReleaseWriters() { StopOnFailure(platform::ReleaseWriters(file), "WRITING " + Name(), exit_code); }
  // Before a cut judged at length: held from the length's last look to the
  // cut, so that a program that opens the file meanwhile waits and its
  // records land after the cut. One that has it open could append at any
  // moment (kRefused: no cut at all); a record appended since the scan
  // (kMoved: looked at again) goes with nothing.
  enum class CutHold { kHeld, kRefused, kMoved };
  CutHold HoldForCut(std::uint64_t length) {
    if (!HoldAgainstWriters()) return CutHold::kRefused;
    if (Length() == length) return CutHold::kHeld;
    ReleaseWriters();
    return CutHold::kMoved;
  }
  void SyncData() { StopOnFailure(platform::SyncRecordFileData(file), "FLUSHING " + Name(), exit_code); }
  void Finish() {
    StopOnFailure(platform::SyncRecordFile(file), "FLUSHING " + Name(), exit_code);
    StopOnFailure(platform::CloseFile(file), "CLOSING " + Name(), exit_code);
  }
};

std::string RecordText(std::uint64_t n);

// Whether the file still holds its last whole record before the night where
// it was: where it does not (a purge, a rewrite), the offsets the journal
// knows say nothing of it any more.
bool KeptItsOldRecords(UndoFile& file, const FileBeforeAppends& before);

// The one loop of every cut after an appended file's old end. A look
// judges what lies after boundary at length and returns where the game's
// records end (none: the look has done all there is to do); what follows
// them is cut by cut_back, under a hold on the file. A file that keeps
// growing under every look, or that another program has open, is not cut:
// the last look is told so (no_cut), that it may keep every record.
// False where nothing lies after boundary.
template <typename Look, typename CutBack>
bool LookAndCut(UndoFile& file, std::uint64_t boundary, Look look, CutBack cut_back) {
  bool cut_refused = false;
  for (int scan = 0; scan < kMostScans; ++scan) {
    const std::uint64_t length = file.Length();
    if (length <= boundary) return false;  // the night never got here, or the game cut it
    const bool no_cut = scan == kMostScans - 1 || cut_refused;
    const std::optional<std::uint64_t> game_end = look(length, no_cut);
    if (!game_end || no_cut || length <= *game_end) return true;
    const UndoFile::CutHold hold = file.HoldForCut(length);
    cut_refused = hold == UndoFile::CutHold::kRefused;
    if (hold != UndoFile::CutHold::kHeld) continue;
    cut_back(*game_end);
    file.ReleaseWriters();
    return true;
  }
  return true;
}

}  // namespace vaultrax
