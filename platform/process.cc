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
std::array<void (*)(int), kMostSteps> stop_steps{};
std::size_t stop_step_count = 0;
void (*before_stopping)(int) = nullptr;
bool stop_steps_ran = false;
bool stopping = false;
int stopping_code = 0;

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

void BeforeStopping(void (*step)(int exit_code)) { before_stopping = step; }

void AtStop(void (*step)(int exit_code)) {
  if (stop_step_count < kMostSteps) stop_steps[stop_step_count++] = step;
}

void StopProcess(int exit_code) {
  // A stop inside one of these steps goes on to the step below.
  if (!stop_steps_ran) {
    stop_steps_ran = true;
    for (std::size_t i = 0; i < stop_step_count; ++i) stop_steps[i](exit_code);
  }
  if (ending) {
    RunProcessEndSteps();
    std::_Exit(stopping ? stopping_code : exit_code);
  }
  if (stopping) std::exit(stopping_code);
  if (before_stopping != nullptr) {
    void (*const step)(int) = before_stopping;
    before_stopping = nullptr;
    stopping = true;
    stopping_code = exit_code;
    step(exit_code);
  }
  std::exit(exit_code);
}

void StopWithNotice(std::string_view notice, int exit_code) {
  Diagnose(Severity::kError, notice);
  StopProcess(exit_code);
}

}  // namespace vaultrax::platform
