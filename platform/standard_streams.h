// The process's standard output and standard error, as raw descriptors.
#pragma once

#include <string_view>

namespace vaultrax::platform {

bool StandardOutputIsTerminal();
// Writes every byte: kIoOk, kFileNotOpen when standard output is not open,
// otherwise kDiskWriteError.
int WriteStandardOutput(std::string_view bytes);
// What a write to standard output that failed with error returns, the errno noted.
int StandardOutputFailure(int error);

// How much a diagnostic on standard error matters, for the journal's filters.
enum class Severity { kError, kWarning };

// One line on standard error, "vaultrax: " + text, in the GNU form: the one
// way a diagnostic leaves the program, so that every line on standard error
// names it. Not checked: there is nothing left to tell a failure to.
void Diagnose(Severity severity, std::string_view text);

// Whether standard error is a stream of the systemd journal: JOURNAL_STREAM
// names its device and inode. Each diagnostic line then starts with its
// syslog priority, "<3>" for an error and "<4>" for a warning, which the
// journal takes as the line's priority and leaves out of the message.
bool StandardErrorIsJournal();
// Whether the run is a systemd service (INVOCATION_ID, or standard error
// the journal): a read-only file system may then be the unit's sandbox.
bool RunAsService();

}  // namespace vaultrax::platform
