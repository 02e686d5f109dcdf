#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int WriteStandardOutput(std::string_view bytes) {
  const int result = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  if (result == 0) return kIoOk;
  if (result == EBADF) return kFileNotOpen;
  return kDiskWriteError;
}

void WriteStandardErrorUnchecked(std::string_view bytes) {
  [[maybe_unused]] const int ignored = WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace vaultrax::platform
