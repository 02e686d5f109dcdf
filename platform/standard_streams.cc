#include "platform/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos_error.h"
#include "platform/failure_cause.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

void WriteStandardErrorUnchecked(std::string_view bytes) {
  [[maybe_unused]] const int ignored = WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int WriteStandardOutput(std::string_view bytes) {
  const int result = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  return result == 0 ? kIoOk : StandardOutputFailure(result);
}

int StandardOutputFailure(int error) {
  if (error == EBADF) return kFileNotOpen;
  // The number stays 101 whatever the errno; the errno tells a full disk.
  NoteErrno(error, kDiskWriteError);
  return kDiskWriteError;
}

// "DEVICE:INODE" in decimal, as systemd writes it (systemd.exec(5)). Asked
// at each diagnostic, which are few.
bool StandardErrorIsJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  char end = 0;
  if (std::sscanf(value, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &end) != 2) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

bool RunAsService() {
  const char* invocation = std::getenv("INVOCATION_ID");
  return (invocation != nullptr && *invocation != '\0') || StandardErrorIsJournal();
}

void Diagnose(Severity severity, std::string_view text) {
  std::string whole;
  if (StandardErrorIsJournal()) whole = severity == Severity::kError ? "<3>" : "<4>";
  whole += "vaultrax: ";
  whole += text;
  // A line end inside, from a file name, would start a line of its own.
  std::replace(whole.begin(), whole.end(), '\n', '?');
  whole += '\n';
  // One write: a line of its own even where other programs share the stream.
  WriteStandardErrorUnchecked(whole);
}

}  // namespace vaultrax::platform
