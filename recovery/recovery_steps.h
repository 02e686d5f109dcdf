// The file steps the night's journal and the recovery share.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace vaultrax {

// A failed step: the file's report, then, where failed_line is given, the
// line that says the next run takes the recovery up again, and the end of
// the run with exit_code. Does nothing when code and the pending result
// are both success.
void StopOnFailure(int code, const std::string& context, int exit_code, std::string_view failed_line = {});

// The journal's data made durable ("FLUSHING "), or the run ends as above.
void SyncJournalFile(platform::RecordFile& journal, std::string_view failed_line);

// The line of a failed undo, and of a failed finishing, of the night of
// night_of (MM-DD-YYYY); before the journal is read its night is not known.
std::string UndoFailedLine(const std::string& night_of);
std::string FinishFailedLine(const std::string& night_of);
std::string UnknownNightFailedLine();

}  // namespace vaultrax
