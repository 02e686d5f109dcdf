/*
 * Passes each file change on to the FileChanges in force and keeps the cause of a failure for the
 * diagnostic. Calls that take a name run ForgetFailure first and note the name if they fail, while
 * most that take an open file refuse a negative handle and tie their code to that handle.
 * Reservations are held to the file-size limit before they are made.
 */
#include "platform/durable_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/failure_cause.h"
#include "platform/file_changes.h"
#include "platform/posix_io.h"
#include "platform/signals.h"

namespace vaultrax::platform {
namespace {

FileChanges& Changes() { return CurrentFileChanges(); }

}  // namespace

// A failure does not prove that the old file still stands: on the disk the directory is flushed
// after the rename, and that flush can fail with the new content in place. Pieces shorter than
// size are filled up with zeros.
int PublishFile(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size) {
  ForgetFailure();
  const int code = Changes().Publish(temp_name, dos_name, pieces, size);
  if (code != kIoOk) NoteFailedStep(dos_name, code);
  return code;
}

int RemoveFileDurably(const std::string& dos_name) {
  ForgetFailure();
  const int code = Changes().Remove(dos_name);
  if (code != kIoOk) NoteFailedStep(dos_name, code);
  return code;
}

int ReadWholeFile(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) {
  ForgetFailure();
  const int code = Changes().ReadWhole(dos_name, max_size, bytes);
  if (code != kIoOk) NoteFailedStep(dos_name, code);
  return code;
}

int SyncRecordFile(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().Sync(file));
}

int SyncRecordFileData(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().SyncData(file));
}

int MapFileShared(RecordFile& file, std::uint64_t offset, std::size_t length, std::span<std::uint8_t>& mapping) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().MapShared(file, offset, length, mapping));
}

void GiveBackMappedPages(std::span<std::uint8_t> part) { Changes().GiveBackMapped(part); }

int TruncateRecordFile(RecordFile& file, std::uint64_t length) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().Truncate(file, length));
}

int HoldAgainstWriters(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  // Must come before the lease: a break is told by SIGIO, whose default action ends the process.
  QuietLeaseBreaks();
  // Not noted as a failure, since a refused lease only means that the cut is not made.
  return Changes().HoldAgainstWriters(file);
}

int ReleaseWriters(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().ReleaseWriters(file));
}

namespace {

// A reservation does not meet the file-size limit: it is looked at here.
int ReserveWithin(RecordFile& file, std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  if (length == 0) return kIoOk;
  if (offset + length > limit) return NotedOn(file.handle, DosErrorFromErrno(EFBIG, IoDirection::kWrite));
  return NotedOn(file.handle, Changes().Reserve(file, offset, length));
}

}  // namespace

int ReserveSpace(RecordFile& file, std::uint64_t offset, std::uint64_t length) {
  if (file.handle < 0) return kFileNotOpen;
  return ReserveWithin(file, offset, length, length == 0 ? 0 : FileSizeLimit());
}

int ReserveTextSpace(RecordFile& file, std::uint64_t length, const std::function<std::uint64_t()>& exact) {
  std::uint64_t end = 0;
  const int code = QueryLength(file, end);
  if (code != kIoOk) return code;
  const std::uint64_t limit = FileSizeLimit();
  // The length may be an overestimate, so exact() is asked only when it crosses the limit. With a
  // limit of 1000, an end of 900 and a length of 150, an exact 80 is reserved, but an exact 120
  // fails as EFBIG.
  if (end + length > limit) length = std::min(length, exact());
  return ReserveWithin(file, end, length, limit);
}

int CheckWritableUpTo(RecordFile& file, std::uint64_t end) {
  if (file.handle < 0) return kFileNotOpen;
  // An end equal to the limit still passes.
  return end > FileSizeLimit() ? NotedOn(file.handle, DosErrorFromErrno(EFBIG, IoDirection::kWrite)) : kIoOk;
}

}  // namespace vaultrax::platform
