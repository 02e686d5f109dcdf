#include "platform/privileges.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/name_resolution.h"
#include "platform/process.h"

namespace vaultrax::platform {
namespace {

bool became = false;
unsigned became_uid = 0;

[[noreturn]] void StopForIds(const std::string& dos_name, const Owner& owner, const std::string& reason) {
  StopWithNotice("Unable to run as the owner of " + dos_name + " (user " + std::to_string(owner.uid) +
                     ", group " + std::to_string(owner.gid) + "): " + reason + ".",
                 kExitPrivileges);
}

// Each step checked: a process that kept any root id must not go on.
void DropTo(const std::string& dos_name, const Owner& owner) {
  const auto uid = static_cast<uid_t>(owner.uid);
  const auto gid = static_cast<gid_t>(owner.gid);
  // Groups first, while root may still change them; the user last.
  if (::setgroups(0, nullptr) != 0) StopForIds(dos_name, owner, std::strerror(errno));
  if (::setgid(gid) != 0) StopForIds(dos_name, owner, std::strerror(errno));
  if (::setuid(uid) != 0) StopForIds(dos_name, owner, std::strerror(errno));
  // As root, setuid sets the saved id too: root can no longer be taken back.
  const bool dropped = ::getuid() == uid && ::geteuid() == uid && ::getgid() == gid && ::getegid() == gid &&
                       ::getgroups(0, nullptr) == 0;
  if (!dropped || ::setuid(0) == 0 || (gid != 0 && ::setgid(0) == 0)) {
    StopForIds(dos_name, owner, "root could still be regained");
  }
}

}  // namespace

bool OwnerOf(const std::string& host_path, Owner& owner) {
  struct stat name {};
  if (::lstat(host_path.c_str(), &name) != 0) return false;
  struct stat target {};
  const bool followed = S_ISLNK(name.st_mode) && ::stat(host_path.c_str(), &target) == 0;
  // A link to a file of root's, or to nothing, is its planter's.
  const struct stat& chosen = followed && target.st_uid != 0 ? target : name;
  owner.uid = chosen.st_uid;
  owner.gid = chosen.st_gid;
  return true;
}

void BecomeOwnerOf(const std::string& dos_name) {
  if (::geteuid() != 0) return;
  Owner owner;
  // The program's spelling looked at first: where it is there, the rules
  // pick it, and this lstat is its lookup.
  std::string host_path;
  const NameLook look = KnownDosName(dos_name, host_path);
  if (look == NameLook::kMissing) return;
  if (host_path.empty() || !OwnerOf(host_path, owner)) {
    if (look != NameLook::kUnknown || !OwnerOf(ResolveDosName(dos_name), owner)) return;
  } else if (look == NameLook::kUnknown) {
    NoteFoundDosName(dos_name, host_path);
  }
  if (owner.uid == 0) return;
  DropTo(dos_name, owner);
  became = true;
  became_uid = owner.uid;
}

bool BecameUser(unsigned& uid) {
  if (became) uid = became_uid;
  return became;
}

}  // namespace vaultrax::platform
