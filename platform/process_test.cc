/*
 * Checks how the process ends and how break signals are held off. The ending tests run in child
 * processes, whose exit code and standard error are compared, so the steps they register never
 * reach the test program.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/signals.h"

namespace vaultrax::platform {
namespace {

void Say(const char* text) { [[maybe_unused]] const ssize_t n = ::write(2, text, std::strlen(text)); }
void SayFirst() { Say("first-registered "); }
void SaySecond() { Say("second-registered "); }
// Called as an end step, this enters StopProcess while the steps are already running.
void StopAgain() { StopProcess(7); }

TEST(ProcessDeathTest, StopRunsTheEndStepsLastRegisteredFirst) {
  EXPECT_EXIT(
      {
        AtProcessEnd(SayFirst);
        AtProcessEnd(SaySecond);
        StopWithNotice("the notice", 9);
      },
      ::testing::ExitedWithCode(9), "the notice\nsecond-registered first-registered ");
}

// StopAgain, registered last, runs first; its StopProcess(7) runs the remaining SayFirst and then
// leaves with 7 in place of 0.
TEST(ProcessDeathTest, AStepThatStopsAgainStillLetsTheOthersRun) {
  EXPECT_EXIT(
      {
        AtProcessEnd(SayFirst);
        AtProcessEnd(StopAgain);
        StopProcess(0);
      },
      ::testing::ExitedWithCode(7), "first-registered");
}

TEST(SignalsTest, BreakSignalsAreIgnoredUntilRestored) {
  const int signals[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
  sighandler_t before[4];
  // The handlers found at the start are what restoring must bring back, whatever they were.
  for (int i = 0; i < 4; ++i) {
    struct sigaction found {};
    ::sigaction(signals[i], nullptr, &found);
    before[i] = found.sa_handler;
  }
  IgnoreBreakSignals();
  for (const int signal : signals) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << signal;
  }
  ::raise(SIGINT);  // would end the test program
  RestoreBreakSignals();
  for (int i = 0; i < 4; ++i) {
    struct sigaction now {};
    ::sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i]) << signals[i];
  }
}

}  // namespace
}  // namespace vaultrax::platform
