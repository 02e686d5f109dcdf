/*
 * Words a record's number for error lines and checks that a file's old records are still in place.
 */
#include "recovery/undo_file.h"

#include <vector>

#include "gamedata/game_path.h"
#include "platform/file.h"

namespace vaultrax {

std::string RecordText(std::uint64_t n) {
  return "Record #" + RecordNumberText(n) + ", ";
}

bool KeptItsOldRecords(UndoFile& file, const FileBeforeAppends& before) {
  if (before.last_record.empty()) return true;
  const std::uint64_t boundary = before.old_length - before.old_tail.size();
  // With old_length 1000, a 24-byte tail and 100-byte records, boundary is 976 and bytes 876 to
  // 975 are compared.
  if (file.Length() < boundary) return false;
  std::vector<std::uint8_t> record(before.last_record.size());
  file.ReadAt(boundary - record.size(), record, "");
  return record == before.last_record;
}

}  // namespace vaultrax
