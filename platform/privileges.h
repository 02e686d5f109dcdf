// A run started as root works as the game's owner, as logrotate's "su" does:
// every file it writes or creates is the game's, and a link planted by the
// game's user never makes root write where that user may not.
#pragma once

#include <string>

namespace vaultrax::platform {

struct Owner {
  unsigned uid = 0;
  unsigned gid = 0;
};

// Run as root, takes the user and group that own the file named (a DOS-style
// name) and drops every supplementary group, for good; stays root when root
// owns it. Leaves the ids alone when the process is not root or the file
// cannot be found. Ends the process with kExitPrivileges, after a one-line
// notice, when an id cannot be given up.
void BecomeOwnerOf(const std::string& dos_name);

// The user a root run became by BecomeOwnerOf; false for a run that kept
// the ids it started with.
bool BecameUser(unsigned& uid);

// Whose file it is: a symbolic link's own owner when it is not root and the
// file the link leads to is root's (a link the game's user planted), else the
// file's; false when there is no such file. For tests.
bool OwnerOf(const std::string& host_path, Owner& owner);

}  // namespace vaultrax::platform
