/*
 * Starts the program under test and other commands as child processes, and gives back their output
 * and the way they ended. RunVaultrax puts the binary before the arguments, and RunCommand adds
 * faketime and a wrapper, prepares arguments and environment, forks onto pipes or a terminal,
 * drains both streams and then waits. The scratch directory runners fill in the options for it,
 * one of them while a second process holds a lock. The remaining helpers build expected texts and
 * records, decode numbers and take snapshots of a directory tree, so that a test can compare a
 * game before and after a run.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dice.h"

namespace vaultrax::testing {

std::string BinaryPath() { return VAULTRAX_BINARY; }

// The day is not 0, the value at which a run writes TWCFIG.DAT back, so that file gives a robbery
// test no change of its own.
tools::GameSpec RobberyOnlyDemo() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  game.message_records = 1;
  game.news_records = 1;
  return game;
}

// Walks from the binary up to the root, which is not looked at itself, and names the first step
// without the execute bit for others; on a directory that bit allows passing through. A failed
// stat counts as closed, and an empty string means no obstacle was found.
std::string WhyOthersCannotRunIt() {
  std::filesystem::path path = BinaryPath();
  for (; !path.empty() && path != path.root_path(); path = path.parent_path()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
      return "another user may not run " + BinaryPath() + " (" + path.string() + " is closed to others)";
    }
  }
  return "";
}
std::string MakeGamePath() { return MAKE_GAME_BINARY; }

// Built once, on the first call, so callers may keep the reference. Each rule is 61 characters but
// 183 bytes, as the line character takes three in UTF-8.
const std::string& BannerText() {
  static const std::string banner = [] {
    std::string rule;
    for (int i = 0; i < 61; ++i) rule += "\u2500";
    return rule + "\nTHE VAULTRAX  v1.7. (Wide Beta 6 Compatible)\n" +
           "Part of the STARKIT Series of TradeWars 2002 v2 add-ons\n" + rule + "\n\n";
  }();
  return banner;
}

const std::string& HelpText() {
  static const std::string help =
    "Optional command line parameters:\n\n"
    "  /DP:xxxx Allows you to set the path to the TradeWars data files.\n"
    "  /DAY:xx  Specifies the Day to attempt a robbery.  1=Sunday, 2=Monday,\n"
    "           3=Tuesday, 4=Wednesday, 5=Thursday, 6=Friday, 7=Saturday.\n"
    "  /ODDS:xx Specifies the percent chance that a robbery will be successful.\n"
    "           Range - 1 - 100, Default = 35.\n"
    "  /TAKE:xx Specifies the percentage of money that will be deducted from each\n"
    "           users bank balance.  Range = 1 - 100, Default = 25.\n"
    "  /LOG     Causes all Bank Robbery actions to be written to a log file.\n"
    "  /@xxxxx  Specifies all parameters are stored in parameter file xxxx.\n"
    "           See documentation for details.\n";
  return help;
}

// O_CLOEXEC: a run another thread starts meanwhile must not hold the file
// open, or the undo in it, or in this thread's run, finds another program
// there and cuts nothing.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened reads as empty, just like one of no length; a test that must tell
  // them apart asks FileExists.
  if (descriptor < 0) return bytes;
  char buffer[65536];
  // Reads until the end of the file. An interrupted read is tried again, and another error ends
  // the loop with the bytes read so far.
  for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(descriptor);
  return bytes;
}

// Truncates and writes in place, so an existing file keeps its inode and mode, and a symbolic link
// is followed. Failures are not reported: the file is then missing, unchanged or short.
void WriteFile(const std::string& path, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return;
  // write may take fewer bytes than offered, so done moves on by what was taken and the rest is
  // offered again.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(descriptor);
}

// Follows symbolic links, so a link whose target is gone counts as missing.
bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// Builds a wrapper for RunOptions: call fsync, error EIO and when 2 give
// "inject=fsync:error=EIO:when=2". With a path, calls on that path alone are counted; an empty
// path counts them wherever they go. The trace goes to /dev/null, which keeps it out of the
// program's standard error.
std::vector<std::string> InjectFault(const std::string& path, const std::string& call, const std::string& error,
                                     const std::string& when) {
  std::vector<std::string> command{"strace", "-f", "-qq", "-o", "/dev/null"};
  if (!path.empty()) command.insert(command.end(), {"-P", path});
  command.insert(command.end(), {"-e", "inject=" + call + ":error=" + error + ":when=" + when});
  return command;
}

namespace {

bool OnPath(const std::string& program) {
  // A name with a slash is a path already and is not searched for, as execvpe does it too.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty entry in PATH stands for the current directory.
    if (::access(((directory.empty() ? "." : directory) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A missing tool fails the test with its name, not with a bare exit code 127.
void RequireProgram(const std::string& program) {
  if (OnPath(program)) return;
  std::string message = "cannot run " + program + ": not found on PATH";
  if (program == "faketime" || program == "strace") message += " (install it: apt-get install " + program + ")";
  throw std::runtime_error(message);
}

}  // namespace

// Reads both pipes to their end without letting either fill up.
void DrainPipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  // poll skips a negative descriptor, so a caller without an output pipe may pass -1. The function
  // closes the descriptors it is given.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 0;
  for (auto& fd : fds) open_count += fd.fd >= 0 ? 1 : 0;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event and not just POLLIN, as a closed pipe may report a hang-up alone; the
      // read then finds the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        // An error ends the stream like a 0 does: on Linux the master side of a terminal gives EIO
        // once the child's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Throws when a tool is missing or no process can be made; how the command itself fares is told in
// the result. The command must not be empty, as its front is read.
RunResult RunCommand(const std::vector<std::string>& command, const RunOptions& options) {
  // faketime goes outermost: its own start-up makes system calls that a
  // fault-injecting wrapper must not count.
  std::vector<std::string> full;
  if (!options.fake_time.empty()) full = {"faketime", "-f", options.fake_time};
  full.insert(full.end(), options.wrapper.begin(), options.wrapper.end());
  full.insert(full.end(), command.begin(), command.end());
  if (!options.fake_time.empty()) RequireProgram("faketime");
  if (!options.wrapper.empty()) RequireProgram(options.wrapper.front());
  RequireProgram(command.front());
  // The pointers lead into the strings of full, which must not change from here until the exec.
  std::vector<char*> argv;
  for (auto& word : full) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Made before the fork: a child of a test with threads may only make
  // system calls, as another thread may hold the allocator's lock.
  // libfaketime is preloaded ahead of a sanitizer build's runtime, and the
  // leak checker cannot run under ptrace.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"ASAN_OPTIONS", options.wrapper.empty() ? "verify_asan_link_order=0" : "verify_asan_link_order=0:detect_leaks=0"}};
  settings.insert(settings.end(), options.environment.begin(), options.environment.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const auto& [name, value] : settings) {
    // The name is compared with its equals sign, so setting FOO leaves FOOBAR alone. Removing the
    // old entry first also lets a setting from the options replace the default above.
    std::erase_if(environment, [&](const std::string& kept) { return kept.starts_with(name + "="); });
    environment.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string cannot_start = std::string("cannot start ") + argv[0] + "\n";

  // Stays -1 when output goes to a terminal, to a file or to a closed pipe; in the last two cases
  // result.out remains empty.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int terminal_fd = -1;
  pid_t pid;
  if (options.terminal) {
    winsize size{25, 80, 0, 0};
    // The child starts with all three streams on the terminal, but standard error and input are
    // replaced below, so just standard output remains there.
    pid = forkpty(&terminal_fd, nullptr, nullptr, &size);
  } else {
    const bool piped = options.stdout_path.empty() && !options.closed_stdout;
    if (piped && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    ::umask(022);
    if (options.closed_stdout) {
      // A pipe whose reading end is shut before the program starts, so its first write to standard
      // output meets SIGPIPE or EPIPE.
      int unread[2];
      if (pipe(unread) != 0) _exit(126);
      close(unread[0]);
      out_pipe[1] = unread[1];
    }
    if (!options.terminal) {
      int out_fd = out_pipe[1];
      if (!options.stdout_path.empty()) out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out_fd, 1);
    }
    dup2(err_pipe[1], 2);
    const int dev_null = open("/dev/null", O_RDONLY);
    dup2(dev_null, 0);
    // Only the three: a descriptor of the test's, or of a run another of
    // its threads started, is no part of this run.
    ::close_range(3, ~0U, 0);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached when the exec failed, since a successful one does not return.
    [[maybe_unused]] const ssize_t ignored = write(2, cannot_start.data(), cannot_start.size());
    _exit(127);
  }
  // The parent must give up its copies of the writing ends, or the pipes would not come to an end
  // when the child exits.
  close(err_pipe[1]);
  RunResult result;
  int out_fd = terminal_fd;
  if (!options.terminal && out_pipe[1] >= 0) {
    close(out_pipe[1]);
    out_fd = out_pipe[0];
  }
  // Before the wait, not after it: a child that fills a pipe stops until someone reads, and would
  // not exit.
  DrainPipes(out_fd, err_pipe[0], result.out, result.err);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Asks date for the clock as faketime sets it, and feeds those seconds and nanoseconds to the dice
// code. The caller gets the rolls that belong to that time without running the game.
std::vector<int> DiceRollsAt(const std::string& fake_time, int count) {
  RunOptions options;
  options.fake_time = fake_time;
  const RunResult clock = RunCommand({"date", "+%s %N"}, options);
  if (clock.exit_code != 0) throw std::runtime_error("date under faketime failed: " + clock.err);
  std::istringstream fields(clock.out);
  timespec now{};
  fields >> now.tv_sec >> now.tv_nsec;
  return platform::DiceRollsFor(now, count);
}

RunResult RunIn(const ScratchDir& dir, const std::vector<std::string>& arguments, std::vector<std::string> wrapper) {
  return RunFrozenIn(dir, "", arguments, std::move(wrapper));
}

RunResult RunFrozenIn(const ScratchDir& dir, const std::string& fake_time, const std::vector<std::string>& arguments,
                      std::vector<std::string> wrapper) {
  RunOptions options;
  options.cwd = dir.path();
  options.fake_time = fake_time;
  options.wrapper = std::move(wrapper);
  return RunVaultrax(arguments, options);
}

// A forked process takes the lock, since ordinary fcntl locks do not stop the process that owns
// them. If it cannot get the lock, the program is not run and the exit code is -2.
RunResult RunWhileTwuserLocked(const ScratchDir& dir, const std::vector<std::string>& arguments, int command,
                               short type, off_t start, off_t length) {
  RunResult not_held;
  not_held.exit_code = -2;
  int ready[2];
  if (::pipe(ready) != 0) return not_held;
  const pid_t holder = ::fork();
  if (holder == 0) {
    // A read lock needs a descriptor open for reading, and a write lock one open for writing.
    const int descriptor = ::open((dir / "TWUSER.DAT").c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(descriptor, command, &lock) != 0) _exit(1);
    [[maybe_unused]] const ssize_t said = ::write(ready[1], "x", 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // One byte says that the lock is held. If the child exits early, the read returns 0, because the
  // parent's own writing end is already closed.
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const RunResult result = held ? RunIn(dir, arguments) : not_held;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  return result;
}

// A missing file has no entry, so a file that appears or vanishes makes two maps differ even when
// it is empty.
std::map<std::string, std::string> GameBytes(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT"}) {
    if (FileExists(dir / name)) files[name] = ReadFile(dir / name);
  }
  return files;
}

// One length byte and then the text: "Hi" becomes 02 48 69. The byte can count to 255, so text
// must not be longer.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// The text field ends at 160, so text may have 160 characters. Numbers go low byte first: to = 300
// gives 2C 01, and code = -2 gives FE FF. The time must have 11 characters and the date 8, or
// replace would change the record's length.
std::string MessageRecord(std::uint16_t to, std::int16_t code, const std::string& text, const std::string& time,
                          const std::string& date) {
  std::string record(kMessageRecordSize, '\0');
  record.replace(0, text.size() + 1, Counted(text));
  record[161] = static_cast<char>(to & 0xFF);
  record[162] = static_cast<char>(to >> 8);
  record[163] = static_cast<char>(code & 0xFF);
  record[164] = static_cast<char>((code >> 8) & 0xFF);
  record.replace(165, 12, Counted(time));
  record.replace(177, 9, Counted(date));
  return record;
}

// As a message record but without the two numbers, so the time starts at 161 and the date at 173.
std::string NewsRecord(const std::string& text, const std::string& time, const std::string& date) {
  std::string record(kNewsRecordSize, '\0');
  record.replace(0, text.size() + 1, Counted(text));
  record.replace(161, 12, Counted(time));
  record.replace(173, 9, Counted(date));
  return record;
}

// Decodes the six-byte real of Turbo Pascal: an exponent with a bias of 129, then the fraction
// from its lowest byte up, with the sign in the top bit of the last. 87 00 00 00 00 48 is 100:
// 0x87 gives 2 to the 6th, and 0x48 / 128 is 0.5625, so 64 * 1.5625. The string must reach to
// offset + 5.
double Real48At(const std::string& bytes, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[offset + i]); };
  // An exponent of 0 means zero, whatever the other bytes hold.
  if (byte(0) == 0) return 0.0;
  double fraction = 0.0;
  for (int i = 1; i <= 5; ++i) fraction += (i == 5 ? (byte(5) & 0x7F) : byte(i)) * std::ldexp(1.0, 8 * (i - 1) - 39);
  const double value = std::ldexp(1.0 + fraction, byte(0) - 129);
  return (byte(5) & 0x80) ? -value : value;
}

Snapshot TakeSnapshot(const std::string& directory) {
  Snapshot snapshot;
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string path = item.path().string();
    struct stat status {};
    // lstat describes a link itself and not its target. An entry that has gone since it was listed
    // is left out.
    if (::lstat(path.c_str(), &status) != 0) continue;
    SnapshotEntry entry{status.st_mode, "", status.st_size,
                        status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec, status.st_ino};
    // Content is read from regular files alone, so a device or a named pipe in the tree cannot
    // block the snapshot.
    if (S_ISREG(status.st_mode)) entry.bytes = ReadFile(path);
    if (S_ISLNK(status.st_mode)) entry.bytes = std::filesystem::read_symlink(path).string();
    // The key is the path below the directory with its leading slash, so trees in different places
    // can be compared; the directory itself has no entry.
    snapshot[path.substr(directory.size())] = entry;
  }
  return snapshot;
}

RunResult RunVaultrax(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> command{BinaryPath()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunCommand(command, options);
}

}  // namespace vaultrax::testing
