// The kernel's id of the current boot, of the mount a file lies on, and of
// the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vaultrax::platform {

using BootId = std::array<std::uint8_t, 16>;

// All zero when the system does not tell.
BootId CurrentBootId();

// Tests: where the id is read from (a file holding the id as text).
void ReadBootIdFrom(const std::string& host_path);

// The kernel's unique id of the mount that holds the file (statx with
// STATX_MNT_ID_UNIQUE, Linux 6.8 and later): a file system unmounted and
// mounted again, or reached through another bind mount, has another one.
// 0 where the kernel gives none, or the file cannot be looked at.
std::uint64_t UniqueMountIdOf(const std::string& dos_name);

// What tells one file (or directory) from another: its device and inode,
// and the unique id of its mount as UniqueMountIdOf gives it, from one
// statx. All zero where the name leads to nothing; an empty name is the
// current directory.
struct FileIdentity {
  std::uint64_t device = 0;  // major << 32 | minor
  std::uint64_t inode = 0;
  std::uint64_t unique_mount_id = 0;
};
FileIdentity IdentityOf(const std::string& dos_name);

// Whether the file lies on a network or user-space file system (NFS,
// SMB/CIFS, 9p, FUSE, by statfs's type), where an O_APPEND write's offset
// proves nothing of where its bytes landed for other writers.
bool OnNetworkOrUserSpaceFileSystem(const std::string& dos_name);
// The same of a statfs f_type.
bool NetworkOrUserSpaceFileSystemType(std::uint64_t type);

// The mount namespace this process sees the files through: the inode of
// /proc/self/ns/mnt, 0 where it cannot be looked at. A unique mount id is
// the page cache's only where it is read in the same namespace (a
// service's sandbox makes its own, and its mounts get new ids).
std::uint64_t MountNamespaceId();

// Tests: the mount namespace's id is read from a file holding it in
// decimal instead; empty undoes it.
void ReadMountNamespaceFrom(const std::string& host_path);

// Tests: the unique mount id is read from a file holding it in decimal (0:
// a kernel that gives none) instead of asked of the kernel; empty undoes it.
void ReadUniqueMountIdFrom(const std::string& host_path);

}  // namespace vaultrax::platform
