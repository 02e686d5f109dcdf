#include "tests/night/night_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "driver/run_sequence.h"
#include "platform/boot_id.h"

namespace vaultrax::testing {
namespace {

// A run that hangs ends here rather than stalling the suite.
constexpr unsigned kMostSeconds = 60;

void Drain(int out_fd, int err_fd, NightRun& run) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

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
  argv.push_back(nullptr);
  RunVaultrax(static_cast<int>(argv.size() - 1), argv.data());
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
  Drain(out_pipe[0], err_pipe[0], run);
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
  const std::string path = directory + "/boot_id-" + id.substr(0, 8);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  std::fprintf(file, "%s\n", id.c_str());
  std::fclose(file);
  return path;
}

}  // namespace vaultrax::testing
