/*
 * Forks a child that runs the program with its output caught in two pipes, while the parent
 * collects what it prints and how it ended. RunNight makes the pipes and the fork; RunChild
 * prepares the child before handing over to the program. File changes and boot id are replaced in
 * the child only, so one run leaves none of them behind for the next.
 */
#include "tests/night/night_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "driver/run_sequence.h"
#include "platform/boot_id.h"
#include "tests/harness.h"

namespace vaultrax::testing {
namespace {

// A run that hangs ends here rather than stalling the suite.
constexpr unsigned kMostSeconds = 60;

// Control must end in _exit or inside RunVaultrax: a return would break the noreturn promise.
[[noreturn]] void RunChild(const std::string& directory, const std::vector<std::string>& arguments,
                           const NightSetup& setup, int out_fd, int err_fd) {
  ::alarm(kMostSeconds);
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  const int nothing = ::open("/dev/null", O_RDONLY);
  ::dup2(nothing, 0);
  ::umask(022);
  if (setup.changes != nullptr) platform::UseFileChanges(*setup.changes);
  if (!setup.boot_id_file.empty()) platform::ReadBootIdFrom(setup.boot_id_file);
  std::vector<const char*> argv{"vaultrax"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  // The closing null is left out of the count: two arguments make four entries and a count of 3.
  argv.push_back(nullptr);
  // The program itself, not the harness's run of its binary.
  ::vaultrax::RunVaultrax(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

NightRun RunNight(const std::string& directory, const std::vector<std::string>& arguments, const NightSetup& setup) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    RunChild(directory, arguments, setup, out_pipe[1], err_pipe[1]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  NightRun run;
  // Drained before the wait, since a child that fills a pipe blocks until someone reads. The
  // parent's write ends are closed first, or the pipes would never reach their end.
  DrainPipes(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::string NewBootIdFile(const std::string& directory) {
  static std::mt19937_64 random(std::random_device{}());
  static const char* const kDigits = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kDigits[random() % 16];
  }
  // Named by the id's first eight digits, so files of different ids can lie side by side.
  const std::string path = directory + "/boot_id-" + id.substr(0, 8);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  std::fprintf(file, "%s\n", id.c_str());
  std::fclose(file);
  return path;
}

}  // namespace vaultrax::testing
