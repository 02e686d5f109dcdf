// Why the last file step failed, in the operating system's own words: the
// file it was on and the errno. Above this layer a failure is known by its
// DOS-style number alone (dos_error.h); a diagnostic on standard error names
// the host file and the reason.
#pragma once

#include <string>

#include "platform/dos_error.h"

namespace vaultrax::platform {

// Where an errno becomes a DOS-style number, and on which host path when
// the step knows it: a step on one file may fail on another (the
// temporary file of a file written whole).
void NoteErrno(int errno_value, int dos_code);
void NoteErrnoOnPath(int errno_value, int dos_code, const std::string& host_path);
// The errno noted last for dos_code was met on host_path.
void NotePathOfErrno(int dos_code, const std::string& host_path);
// Forgets what earlier steps left behind: an open that fails for a reason
// of its own (a file of the wrong kind) is never told by another's errno.
void ForgetFailure();
// A failed file step, on the file of a DOS-style name or on an open file.
void NoteFailedStep(const std::string& dos_name, int dos_code);
void NoteFailedStep(int handle, int dos_code);
// The names of the open files, for the steps that know one by its handle.
void NameOpenFile(int handle, const std::string& dos_name);
void ForgetOpenFile(int handle);
// A step's result, noted first when it is a failure on the open file.
inline int NotedOn(int handle, int code) {
  if (code != kIoOk) NoteFailedStep(handle, code);
  return code;
}

// A failed write to a standard stream, which names no file: its errno is
// the cause of the stop that follows, for LastFailureWasForWantOfRoom.
void NoteFailedStreamWrite(int dos_code);

// Whether the failure TakeFailureText (or NoteFailedStreamWrite) took last was for want of room
// (ENOSPC, EDQUOT, EFBIG), known by its errno: one without an errno is not.
bool LastFailureWasForWantOfRoom();

// The last failed step as "HOST-PATH: REASON", for example
// "/root/VLTRAX.LOG: Permission denied (running as bbs)", and forgotten.
// Empty unless that step failed with dos_code: a failure the caller found
// for itself has no cause here.
std::string TakeFailureText(int dos_code);

// Whether the last failed step was refused for want of permission (EACCES
// or EPERM); asked before TakeFailureText, which forgets it.
bool FailureIsPermission();
// The user the process runs as, by name ("user 1234" when it has none).
std::string RunningUserName();
// The host path of a DOS-style name, from the root.
std::string AbsoluteHostPath(const std::string& dos_name);

// The text of a cause: host_path made absolute, the errno's strerror (for
// errno 0 a reason from the DOS-style number), the user a root run became
// when permissions are the cause, and under a service manager a hint that a
// read-only file system may be the unit's sandbox. A file refused for its
// permissions that is not there was refused by its directory: the
// directory is named, with the user who must create the file there.
std::string FailureText(const std::string& host_path, int errno_value, int dos_code);

}  // namespace vaultrax::platform
