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
  if (file.Length() < boundary) return false;
  std::vector<std::uint8_t> record(before.last_record.size());
  file.ReadAt(boundary - record.size(), record, "");
  return record == before.last_record;
}

bool NotTheNightsFile(const DeviceAndInode& then, const std::string& dos_name) {
  if (!then.Known()) return false;
  const platform::FileIdentity now = platform::IdentityOf(dos_name);
  return now.device != then.device || now.inode != then.inode;
}

}  // namespace vaultrax
