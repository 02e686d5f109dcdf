/*
 * Gets identifiers from the kernel for the current boot, the mount namespace and single files, and
 * recognises network and user-space file systems by their type number. A failed lookup comes back
 * as zeros or false, with no error reported. Three path variables shared by these functions
 * redirect lookups for tests; they have no lock, so they must be set before other threads look
 * anything up.
 */
#include "platform/boot_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

// The boot id is read from a file in either case, so this path has a default; the two below are
// empty to mean that the kernel is asked.
std::string source = "/proc/sys/kernel/random/boot_id";
std::string mount_id_source;
std::string mount_namespace_source;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ReadBootIdFrom(const std::string& host_path) { source = host_path; }

BootId CurrentBootId() {
  BootId id{};
  int descriptor = OpenRetrying(source, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return id;
  char text[64] = {};
  const ssize_t n = RetryOnInterrupt([&] { return ::read(descriptor, text, sizeof text - 1); });
  CloseDescriptor(descriptor, IoDirection::kRead);
  // 32 hexadecimal digits, with or without the dashes of a UUID.
  std::size_t digits = 0;
  // A failed read leaves n negative, so the loop is skipped and the result stays zero.
  for (ssize_t i = 0; i < n && digits < 32; ++i) {
    const int value = HexValue(text[i]);
    if (value < 0) continue;
    // Two digits fill one byte, high half first: "3f" stores 0x30, then 0x3F.
    id[digits / 2] = static_cast<std::uint8_t>(id[digits / 2] | (digits % 2 == 0 ? value << 4 : value));
    ++digits;
  }
  // Too few digits would leave a partly filled id that could pass for a real one.
  return digits == 32 ? id : BootId{};
}

void ReadUniqueMountIdFrom(const std::string& host_path) { mount_id_source = host_path; }

bool NetworkOrUserSpaceFileSystemType(std::uint64_t type) {
  constexpr std::uint64_t kTypes[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x01021997,  // 9p
      0x65735546,  // FUSE
  };
  for (const std::uint64_t known : kTypes) {
    if (type == known) return true;
  }
  return false;
}

bool OnNetworkOrUserSpaceFileSystem(const std::string& dos_name) {
  struct statfs status {};
  const std::string host = ResolveDosName(dos_name);
  if (::statfs(host.c_str(), &status) != 0) return false;
  // Where f_type is a signed 32-bit number, 0xFF534D42 would widen with its upper half all ones
  // and match nothing in the table; the mask cuts that off.
  return NetworkOrUserSpaceFileSystemType(static_cast<std::uint64_t>(status.f_type) & 0xFFFFFFFFu);
}

namespace {

// Not in every libc's headers yet.
constexpr unsigned kMountIdUnique = 0x00004000U;

// A decimal number a test hands to the program in a file: 0 where the
// file cannot be read.
std::uint64_t NumberOfTheTest(const std::string& source) {
  std::uint64_t id = 0;
  int descriptor = OpenRetrying(source, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  char text[32] = {};
  const ssize_t n = RetryOnInterrupt([&] { return ::read(descriptor, text, sizeof text - 1); });
  CloseDescriptor(descriptor, IoDirection::kRead);
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return id;
}

// The test's unique mount id, where one is handed to the program.
bool MountIdOfTheTest(std::uint64_t& id) {
  // `id` stays untouched when no file is set, which lets IdentityOf pass in the kernel's own
  // answer.
  if (mount_id_source.empty()) return false;
  id = NumberOfTheTest(mount_id_source);
  return true;
}

}  // namespace

void ReadMountNamespaceFrom(const std::string& host_path) { mount_namespace_source = host_path; }

std::uint64_t MountNamespaceId() {
  // Once a path is set it decides alone: an unreadable file gives 0, not the real namespace.
  if (!mount_namespace_source.empty()) return NumberOfTheTest(mount_namespace_source);
  struct stat status {};
  if (::stat("/proc/self/ns/mnt", &status) != 0) return 0;
  return status.st_ino;
}

std::uint64_t UniqueMountIdOf(const std::string& dos_name) { return IdentityOf(dos_name).unique_mount_id; }

FileIdentity IdentityOf(const std::string& dos_name) {
  FileIdentity identity;
  struct statx status {};
  // statx refuses an empty path without AT_EMPTY_PATH, so "." stands in for it.
  const std::string host = dos_name.empty() ? "." : ResolveDosName(dos_name);
  if (::statx(AT_FDCWD, host.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO | kMountIdUnique, &status) == 0) {
    identity.device = std::uint64_t{status.stx_dev_major} << 32 | status.stx_dev_minor;
    identity.inode = status.stx_ino;
    // The mask tells which fields the kernel filled in; without this bit stx_mnt_id is no unique
    // id, so 0 is stored.
    identity.unique_mount_id = (status.stx_mask & kMountIdUnique) != 0 ? status.stx_mnt_id : 0;
  }
  // The test's own, whatever the file.
  MountIdOfTheTest(identity.unique_mount_id);
  return identity;
}

}  // namespace vaultrax::platform
