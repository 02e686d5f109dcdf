// DOS-style error numbers: the only numbers a failure on a file or on the
// console is known by above this layer. errno is translated in one place.
#pragma once

namespace vaultrax {

inline constexpr int kIoOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kFileAccessDenied = 5;
inline constexpr int kInvalidFileHandle = 6;
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kDiskWriteProtected = 150;
inline constexpr int kDeviceWriteFault = 160;
inline constexpr int kDeviceReadFault = 161;
inline constexpr int kHardwareFailure = 162;
inline constexpr int kFloatingPointOverflow = 205;

enum class IoDirection { kRead, kWrite, kOther };

// Maps an errno value (as <cerrno> names it) to a DOS-style error number.
// ENOENT maps to kFileNotFound; telling a missing directory apart needs the
// path and is done by the caller that has it.
int DosErrorFromErrno(int errno_value, IoDirection direction);

}  // namespace vaultrax
