/*
 * Changes the process's signal dispositions and mask, and keeps in file-level variables what must
 * outlive a call or be read by a handler. Ignoring and restoring are a pair around the saved
 * actions; holding and releasing are a pair around the mask. The SIGIO handler and the
 * closing-bytes handler take their input from variables, so the order of storing and installing
 * matters. A stop signal that arrives while held reaches the closing-bytes handler, if installed,
 * only at the release.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace vaultrax::platform {
namespace {

constexpr std::array<int, 4> kIgnoredSignals = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
// Slot i belongs to kIgnoredSignals[i] and means something only while saved is true.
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

// Holds do not nest: the mask is a set, so one release undoes two holds.
void ReleaseStopSignals() {
  const sigset_t set = StopSignals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

volatile sig_atomic_t lease_breaks = 0;
volatile sig_atomic_t watched_descriptor = -1;

// Only fcntl(2), which a handler may call.
void NoticeLeaseBreak(int) {
  lease_breaks = lease_breaks + 1;
  if (watched_descriptor >= 0) ::fcntl(watched_descriptor, F_SETLEASE, F_UNLCK);
}

// Whether the run's own handler takes SIGIO, put there where it had the
// usual disposition.
bool OwnLeaseHandler() {
  struct sigaction found {};
  if (::sigaction(SIGIO, nullptr, &found) != 0) return false;
  if (found.sa_handler == NoticeLeaseBreak) return true;
  if (found.sa_handler != SIG_DFL) return false;
  struct sigaction quiet {};
  quiet.sa_handler = NoticeLeaseBreak;
  quiet.sa_flags = SA_RESTART;
  sigemptyset(&quiet.sa_mask);
  return ::sigaction(SIGIO, &quiet, nullptr) == 0;
}

}  // namespace

void QuietLeaseBreaks() { OwnLeaseHandler(); }

bool WatchLeaseBreaks(int descriptor) {
  // Cleared first, so each early return leaves nothing watched and a notice meanwhile is only
  // counted.
  watched_descriptor = -1;
  if (descriptor < 0) return true;
  if (!OwnLeaseHandler()) return false;
  sigset_t held;
  // With a null set this only reads the mask; a blocked SIGIO would stay pending and leave the
  // lease in place.
  if (::sigprocmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, SIGIO) != 0) return false;
  watched_descriptor = descriptor;
  return true;
}

unsigned LeaseBreaksNoticed() { return static_cast<unsigned>(lease_breaks); }

namespace {

std::string last_words;

// Only write(2) and raise(3), which a handler may call.
void SayAndStop(int signal_number) {
  std::size_t done = 0;
  while (done < last_words.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, last_words.data() + done, last_words.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::raise(signal_number);  // the usual disposition is back (SA_RESETHAND)
}

}  // namespace

void SayAtStopSignal(std::string bytes) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  if (!bytes.empty()) {
    action.sa_handler = SayAndStop;
    // SA_NODEFER leaves the signal unblocked inside the handler, so its raise ends the process
    // there instead of waiting for the handler to return.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
  }
  // The handler never meets a string half changed.
  if (bytes.empty()) {
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // Cleared only once both signals are back at their default, when the handler can no longer
    // read it.
    last_words.clear();
    return;
  }
  last_words = std::move(bytes);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace vaultrax::platform
