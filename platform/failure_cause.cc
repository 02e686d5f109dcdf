#include "platform/failure_cause.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/privileges.h"
#include "platform/standard_streams.h"

namespace vaultrax::platform {
namespace {

// Only the latest errno is kept: a further note replaces it, path included.
struct ErrnoNote {
  int value = 0;
  int dos_code = kIoOk;
  std::string host_path;  // empty: the step's own file
};

struct Failure {
  int dos_code = kIoOk;  // kIoOk: none noted
  int errno_value = 0;
  std::string dos_name;  // resolved only when told
  std::string host_path;  // the file it failed on, when another than dos_name's
};

ErrnoNote last_errno;
Failure failure;
int last_failure_errno = 0;
// An empty name marks a handle that has none.
std::vector<std::string> open_names;  // by handle

// The errno only when it is the one this failure's number came from.
void NoteFailure(const std::string& dos_name, int dos_code) {
  // After EACCES was noted as 5, a step failing with 5 takes that errno; one failing with 100 gets
  // errno 0 and a reason made from its number.
  const bool from_errno = last_errno.dos_code == dos_code;
  failure.dos_code = dos_code;
  failure.errno_value = from_errno ? last_errno.value : 0;
  failure.dos_name = dos_name;
  failure.host_path = from_errno ? std::move(last_errno.host_path) : std::string();
  // Used up, so that one errno explains one failure at most.
  last_errno = ErrnoNote{};
}

// Failures that no errno carries: the steps find them themselves.
std::string ReasonWithoutErrno(int dos_code) {
  switch (dos_code) {
    case kFileNotFound:
    case kPathNotFound:
      return std::strerror(ENOENT);
    case kFileAccessDenied:
      return "Not a regular file";
    case kInvalidFileHandle:
      return std::strerror(EBADF);
    case kDiskReadError:
      return "Unexpected end of file";
    case kDiskWriteError:
      return "Write error";
    default:
      return "error " + std::to_string(dos_code);
  }
}

std::string UserName(unsigned uid) {
  // getpwuid's entry lives until the next call; the name is copied at once.
  if (const passwd* entry = ::getpwuid(static_cast<uid_t>(uid)); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  // A uid without a passwd entry is still told, by its number.
  return "user " + std::to_string(uid);
}

// From the working directory, which the operator of a cron job or a
// service may not know.
std::string AbsolutePath(std::string path) {
  if (path.starts_with('/')) return path;
  while (path.starts_with("./")) path.erase(0, 2);
  char directory[PATH_MAX];
  // Without a working directory the relative path is still better than no path.
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  std::string whole = directory;
  if (path == ".") return whole;
  // Only the root directory already ends in a slash. From /srv, "./A.DAT" becomes "/srv/A.DAT".
  if (!whole.ends_with('/')) whole += '/';
  return whole + path;
}

// A file refused for its permissions that is not there was to be made: its
// directory refused it. Empty when that is not so.
std::string RefusedByDirectory(const std::string& absolute, int errno_value) {
  if (errno_value != EACCES) return {};
  struct stat status {};
  if (::lstat(absolute.c_str(), &status) == 0 || errno != ENOENT) return {};
  const std::size_t slash = absolute.rfind('/');
  if (slash == std::string::npos || slash + 1 == absolute.size()) return {};
  const std::string directory = slash == 0 ? "/" : absolute.substr(0, slash);
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  return directory + ": " + std::strerror(EACCES) + ": the night runs as " + RunningUserName() + " and must create " +
         absolute.substr(slash + 1) + " there";
}

}  // namespace

void NoteErrno(int errno_value, int dos_code) { last_errno = ErrnoNote{errno_value, dos_code, {}}; }

void NoteErrnoOnPath(int errno_value, int dos_code, const std::string& host_path) {
  last_errno = ErrnoNote{errno_value, dos_code, host_path};
}

void NotePathOfErrno(int dos_code, const std::string& host_path) {
  // A different number means the noted errno belongs to another failure, which must not be given
  // this path.
  if (last_errno.dos_code == dos_code) last_errno.host_path = host_path;
}

void ForgetFailure() {
  last_errno = ErrnoNote{};
  failure = Failure{};
}

void NoteFailedStep(const std::string& dos_name, int dos_code) { NoteFailure(dos_name, dos_code); }

void NoteFailedStep(int handle, int dos_code) {
  const auto index = static_cast<std::size_t>(handle);
  // A handle without a name leaves the name empty, and TakeFailureText then gives no text unless
  // the errno brought its own path.
  NoteFailure(handle >= 0 && index < open_names.size() ? open_names[index] : std::string(), dos_code);
}

void NameOpenFile(int handle, const std::string& dos_name) {
  // Cast to an index, a negative handle would become a huge size for the resize.
  if (handle < 0) return;
  const auto index = static_cast<std::size_t>(handle);
  if (index >= open_names.size()) open_names.resize(index + 1);
  open_names[index] = dos_name;
}

// Call it after the close has been noted, as CloseFile does, or a failed close loses its name.
void ForgetOpenFile(int handle) {
  const auto index = static_cast<std::size_t>(handle);
  if (handle >= 0 && index < open_names.size()) open_names[index].clear();
}

bool FailureIsPermission() { return failure.errno_value == EACCES || failure.errno_value == EPERM; }

std::string RunningUserName() { return UserName(static_cast<unsigned>(::geteuid())); }

std::string AbsoluteHostPath(const std::string& dos_name) { return AbsolutePath(ResolveDosName(dos_name)); }

void NoteFailedStreamWrite(int dos_code) {
  last_failure_errno = last_errno.dos_code == dos_code ? last_errno.value : 0;
  last_errno = ErrnoNote{};
}

bool LastFailureWasForWantOfRoom() {
  return last_failure_errno == ENOSPC || last_failure_errno == EDQUOT || last_failure_errno == EFBIG;
}

std::string TakeFailureText(int dos_code) {
  const Failure taken = std::move(failure);
  failure = Failure{};
  // The failure taken last is the one a stop reports.
  last_failure_errno = dos_code != kIoOk && taken.dos_code == dos_code ? taken.errno_value : 0;
  if (dos_code == kIoOk || taken.dos_code != dos_code) return {};
  if (!taken.host_path.empty()) return FailureText(taken.host_path, taken.errno_value, dos_code);
  if (taken.dos_name.empty()) return {};
  return FailureText(ResolveDosName(taken.dos_name), taken.errno_value, dos_code);
}

std::string FailureText(const std::string& host_path, int errno_value, int dos_code) {
  const std::string absolute = AbsolutePath(host_path);
  if (std::string directory = RefusedByDirectory(absolute, errno_value); !directory.empty()) return directory;
  std::string text = absolute + ": ";
  text += errno_value != 0 ? std::string(std::strerror(errno_value)) : ReasonWithoutErrno(dos_code);
  unsigned uid = 0;
  if (errno_value == EACCES && BecameUser(uid)) text += " (running as " + UserName(uid) + ")";
  if (errno_value == EROFS && RunAsService()) text += " (the path may lie outside the unit's ReadWritePaths=)";
  return text;
}

}  // namespace vaultrax::platform
