// TWSMF.DAT and TWOPENG.DAT: records appended at the end, both files
// created empty when missing. Each routine succeeds or ends the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/records.h"

namespace vaultrax {

// A file the night appends to, as it was before the night.
struct FileBeforeAppends {
  std::uint64_t old_length = 0;
  std::vector<std::uint8_t> old_tail;  // the partial record that ended it, if any
  // The last whole record before old_tail, as it was: while the file still
  // holds it there, its old records are where they were. Empty when none
  // (or a journal from before it was kept).
  std::vector<std::uint8_t> last_record;
  bool operator==(const FileBeforeAppends&) const = default;
};

void OpenMessageFile();
void OpenNewsFile();
void CloseMessageFile();
void CloseNewsFile();

// Records in one write at the file's end: no record of another program
// falls between them, and a short write stops the run. Returns where they
// ended, or 0 where that is not known.
std::uint64_t AppendMessages(std::span<const MessageRecord> messages);
// After the night's last message: the lease that spared asking for the
// ends is given back, so that another program's open of the file waits no
// longer for the night.
void EndMessageAppends();
// One news record for each line, holding it (cut to 160), NewsTimeText and
// NewsDateText, all in one write.
void AppendNews(std::span<const std::string> lines);

// Before the night's first append: space for its records reserved after the
// file's last whole record (a full disk is reported, "RESERVING SPACE, ",
// and ends the run with the append's exit code before anything is
// written), and the file's length and partial tail for the journal.
FileBeforeAppends PrepareMessageAppends(std::uint64_t records);
FileBeforeAppends PrepareNewsAppends(std::uint64_t records);
// Everything written made durable ("FLUSHING "), or the run ends.
void FlushMessageFile();
void FlushNewsFile();
// The same for the data and the length alone (fdatasync).
void FlushMessageData();

// StampTime with its am/pm in capitals.
std::string NewsTimeText();
// ShortGameDate with every "-" made "/".
std::string NewsDateText();

}  // namespace vaultrax
