/*
 * Changes signal dispositions and the signal mask of the whole process, keeping what is needed to
 * undo that in file-level variables. IgnoreBreakSignals and RestoreBreakSignals pair up around
 * saved_actions, while HoldStopSignals and ReleaseStopSignals block and unblock one shared set.
 * SayAtStopSignal fills last_words and then installs SayAndStop, which writes them before the
 * signal ends the process.
 */
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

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
  // With nothing saved the entries are still zeroed, and installing them would replace the
  // caller's dispositions.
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

namespace {

void NoticeNothing(int) {}

}  // namespace

void QuietLeaseBreaks() {
  struct sigaction found {};
  // A null new action only queries. The default action of SIGIO on Linux ends the process, so only
  // that one is replaced.
  if (::sigaction(SIGIO, nullptr, &found) != 0 || found.sa_handler != SIG_DFL) return;
  struct sigaction quiet {};
  quiet.sa_handler = NoticeNothing;
  // Slow system calls interrupted by the notice resume instead of failing with EINTR.
  quiet.sa_flags = SA_RESTART;
  sigemptyset(&quiet.sa_mask);
  ::sigaction(SIGIO, &quiet, nullptr);
}

namespace {

std::string last_words;

// Only write(2) and raise(3), which a handler may call.
void SayAndStop(int signal_number) {
  std::size_t done = 0;
  while (done < last_words.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, last_words.data() + done, last_words.size() - done);
    // A failed write ends the loop, so the signal is still raised.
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
    // SA_NODEFER keeps the signal unblocked inside the handler, so the raise there acts at once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
  }
  // The handler never meets a string half changed.
  if (bytes.empty()) {
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    last_words.clear();
    return;
  }
  last_words = std::move(bytes);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace vaultrax::platform
