// The undo of a stopped night, and the finishing of one that committed.
#pragma once

#include <string>
#include <vector>

#include "recovery/night_journal.h"
#include "platform/file.h"

namespace vaultrax {

// The journal read from the file and its state area mapped. Every step is
// marked done in the state area, the last one too; the journal stays for
// ForgetInterruptedNight, so that a run stopped before it has told what was
// done tells it again. Ends the run with the failing file's exit code (and a
// line saying the next run will try again) when a step fails. Returns the
// lines that tell what it did. same_process: the run of the night itself,
// whose mapped count is its own page cache's.
std::vector<std::string> UndoNight(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file,
                                   bool same_process = false);
std::vector<std::string> FinishCommittedNight(const NightJournal& journal, NightState& state,
                                              platform::RecordFile& journal_file);

}  // namespace vaultrax
