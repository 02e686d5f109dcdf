#include "platform/signals.h"

#include <signal.h>

#include <array>
#include <cstddef>

namespace vaultrax::platform {
namespace {

constexpr std::array<int, 4> kIgnoredSignals = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
std::array<struct sigaction, kIgnoredSignals.size()> saved_actions{};
bool saved = false;

}  // namespace

void IgnoreBreakSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
    // Only the first call's findings are the dispositions to put back.
    ::sigaction(kIgnoredSignals[i], &ignore, saved ? nullptr : &saved_actions[i]);
  }
  saved = true;
}

void RestoreBreakSignals() {
  if (!saved) return;
  for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
    ::sigaction(kIgnoredSignals[i], &saved_actions[i], nullptr);
  }
  saved = false;
}

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void HoldStopSignals() {
  const sigset_t set = StopSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseStopSignals() {
  const sigset_t set = StopSignals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace vaultrax::platform
