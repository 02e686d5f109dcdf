// A night stopped by a failure, put right by its own run before it ends:
// before the commit point, for want of room (ENOSPC, EDQUOT, EFBIG), it is
// undone through the run's own count, which no later run can prove (the
// same process, the same page cache); after it, finished. After any other
// failure nothing more is tried: what the kernel shows after an EIO may not
// be on the disk, and a lost lock or a shut-down file system leaves
// nothing to act on. The journal then stays for the next run, and the exit
// status stays the night's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "recovery/night_journal.h"

namespace vaultrax {

// Shows the lines on the console and, where the run logs, in the log; true
// when each was logged. A line that cannot be logged ends nothing.
using PutRightTeller = bool (*)(const std::vector<std::string>& lines);
void TellPutRightNightBy(PutRightTeller tell);

// Before the night's journal is made: a stop for want of room removes
// what of it was made.
void TakeBackJournalAtFailure(const NightJournal& journal);
// From the night's journal made durable: a stop of the run puts it right
// as above. The journal, its file and its mapped state outlive the run.
void PutRightAtFailure(const NightJournal& journal, platform::RecordFile& journal_file,
                       std::span<std::uint8_t> state_area);
// Once the journal is removed: nothing is left to put right.
void NothingLeftToPutRight();

}  // namespace vaultrax
