#include "platform/durable_file.h"

#include <cerrno>
#include <cstdint>

#include "platform/file_changes.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

FileChanges& Changes() { return CurrentFileChanges(); }

}  // namespace

int PublishFile(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size) {
  return Changes().Publish(temp_name, dos_name, pieces, size);
}

int RemoveFileDurably(const std::string& dos_name) { return Changes().Remove(dos_name); }

int ReadWholeFile(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes) {
  return Changes().ReadWhole(dos_name, max_size, bytes);
}

int SyncRecordFile(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  return Changes().Sync(file);
}

int SyncRecordFileData(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  return Changes().SyncData(file);
}

int MapFileShared(RecordFile& file, std::uint64_t offset, std::size_t length, std::span<std::uint8_t>& mapping) {
  if (file.handle < 0) return kFileNotOpen;
  return Changes().MapShared(file, offset, length, mapping);
}

int TruncateRecordFile(RecordFile& file, std::uint64_t length) {
  if (file.handle < 0) return kFileNotOpen;
  return Changes().Truncate(file, length);
}

int ReserveSpace(RecordFile& file, std::uint64_t offset, std::uint64_t length) {
  if (file.handle < 0) return kFileNotOpen;
  if (length == 0) return kIoOk;
  // A reservation does not meet the file-size limit: it is looked at here.
  if (offset + length > FileSizeLimit()) return DosErrorFromErrno(EFBIG, IoDirection::kWrite);
  return Changes().Reserve(file, offset, length);
}

int ReserveTextSpace(RecordFile& file, std::uint64_t length) {
  std::uint64_t end = 0;
  const int code = QueryLength(file, end);
  return code != kIoOk ? code : ReserveSpace(file, end, length);
}

int CheckWritableUpTo(RecordFile& file, std::uint64_t end) {
  if (file.handle < 0) return kFileNotOpen;
  return end > FileSizeLimit() ? DosErrorFromErrno(EFBIG, IoDirection::kWrite) : kIoOk;
}

}  // namespace vaultrax::platform
