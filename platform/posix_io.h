// System-call helpers shared by the file and console parts of this layer.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_error.h"

namespace vaultrax::platform {

// What a transfer helper returns besides 0 and an errno value: the system
// took no byte although it reported no error.
inline constexpr int kShortTransfer = -1;

// A system call made again while a signal cuts it short: every loop of this
// layer goes through here. call returns -1 with errno set on a failure.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// open(2), retried on EINTR. Returns the descriptor or -1 with errno set.
int OpenRetrying(const std::string& host_path, int flags, unsigned mode = 0);

// Transfers every byte; each returns 0, an errno value or kShortTransfer.
int WriteAll(int descriptor, const void* data, std::size_t size);
int WriteAllAt(int descriptor, const void* data, std::size_t size, std::uint64_t offset);
int ReadAllAt(int descriptor, void* data, std::size_t size, std::uint64_t offset);
// The pieces one after the other, by writev(2), so they need not be joined first.
int WriteAllGathered(int descriptor, std::span<const std::span<const std::uint8_t>> pieces);

// Whether a descriptor's file has the append-only or the immutable attribute.
bool AppendOnlyOrImmutable(int descriptor);

// The largest file this process may write (RLIMIT_FSIZE); UINT64_MAX for none.
std::uint64_t FileSizeLimit();

// Everything an open descriptor of a regular file holds, at most max_size
// bytes: a larger file is kDiskReadError before a byte of it is read.
int ReadAllOf(int descriptor, std::size_t max_size, std::vector<std::uint8_t>& bytes);

// What the open's own look at the file found.
struct OpenedStatus {
  bool attributes_known = false;  // the file system tells them with the type
  bool unchangeable = false;      // append-only or immutable
  bool size_known = false;
  std::uint64_t size = 0;         // at the open
};

// Opens the host file of a DOS-style name (O_CLOEXEC, O_NONBLOCK and
// O_NOCTTY added, mode 0666 for a file it creates); kIoOk or the DOS-style
// number of the failure. Anything but a regular file is kFileAccessDenied.
// status, where given, gets what the open's look at the file found.
int OpenDosName(const std::string& dos_name, int flags, int& descriptor, OpenedStatus* status = nullptr);

// Closes an open descriptor and marks it closed (-1); kFileNotOpen when it
// was not open, or the DOS-style number of a failed close.
int CloseDescriptor(int& descriptor, IoDirection direction);

// The DOS-style number of a failed transfer helper result.
int DosErrorOfTransfer(int result, IoDirection direction);

// The DOS-style number of a failed step on host_path. ENOENT is told apart:
// the file itself missing, or a directory on its path.
int DosErrorOfPath(int errno_value, const std::string& host_path, IoDirection direction);

// The directory part of a host path ("." when there is none).
std::string DirectoryOf(const std::string& host_path);

// fsync of a directory, after a rename or an unlink in it. A file system
// that cannot flush one (EINVAL) has nothing to flush. A directory that
// cannot be opened is kIoOk unless must_open.
int SyncDirectory(const std::string& directory, bool must_open);

}  // namespace vaultrax::platform
