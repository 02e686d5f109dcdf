#include "platform/process.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "platform/standard_streams.h"

namespace vaultrax::platform {
namespace {

// The steps are kept here and run by one handler, so that a step that
// itself stops the process (a console line failing at the end) does not
// call std::exit a second time, which would be undefined.
constexpr std::size_t kMostSteps = 16;
std::array<void (*)(), kMostSteps> steps{};
std::size_t step_count = 0;
bool handler_registered = false;
bool ending = false;
// The first stop's code: a stop inside an end step does not change what
// the run ended for.
int ending_exit_code = 0;
bool exit_code_taken = false;

void RunProcessEndSteps() {
  ending = true;
  while (step_count > 0) {
    --step_count;
    steps[step_count]();
  }
}

}  // namespace

void AtProcessEnd(void (*step)()) {
  if (!handler_registered) {
    handler_registered = std::atexit(RunProcessEndSteps) == 0;
    if (!handler_registered) return;
  }
  if (step_count < kMostSteps) {
    steps[step_count++] = step;
  } else {
    std::atexit(step);
  }
}

void StopProcess(int exit_code) {
  if (!exit_code_taken) {
    ending_exit_code = exit_code;
    exit_code_taken = true;
  }
  if (ending) {
    RunProcessEndSteps();
    std::_Exit(exit_code);
  }
  std::exit(exit_code);
}

int EndingExitCode() { return ending_exit_code; }

void StopWithNotice(std::string_view notice, int exit_code) {
  DiagnoseLine(Severity::kError, notice);
  StopProcess(exit_code);
}

}  // namespace vaultrax::platform
