// One whole run of the program in a forked child, without exec: the child
// starts from this process's untouched module state, so the parent itself
// must never run the program. A fork costs far less than a start of the
// binary, so a test can afford hundreds of runs.
#pragma once

#include <string>
#include <vector>

#include "platform/file_changes.h"

namespace vaultrax::testing {

struct NightRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct NightSetup {
  // The child's file changes; the disk when null. Made in the parent, so
  // the child starts from the object as it is at the fork.
  platform::FileChanges* changes = nullptr;
  // A file holding the boot id the child reads; the machine's when empty.
  std::string boot_id_file;
};

// The program run in directory with the arguments (the program's name is
// put in front).
NightRun RunNight(const std::string& directory, const std::vector<std::string>& arguments, const NightSetup& setup = {});

// A file in directory holding a boot id of its own: a run that reads it
// sees a machine that restarted since any run of another id.
std::string NewBootIdFile(const std::string& directory);

}  // namespace vaultrax::testing
