// The safe replacement of a whole file: TWCFIG.DAT's game-day write-back.
#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include "platform/file.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;  // as mkstemp's XXXXXX
constexpr int kMostLinkAttempts = 100;
// What the unnamed route returns when the system cannot give it: the named
// route is taken instead.
constexpr int kNoUnnamedFile = -1;

struct Target {
  std::string path;       // the file itself, every link followed
  std::string directory;  // where its temporary file goes
  std::string base;       // its own name
  bool exists = false;
  struct stat status {};
};

bool IsNameCharacter(char c) { return kNameCharacters.find(c) != std::string_view::npos; }

std::string TemporaryPrefix(const Target& target) { return target.directory + "/." + target.base + "."; }

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A write-back killed between naming its temporary file and the rename
// leaves that file behind; the next write-back into the directory takes it
// away. Only regular files of the program's own pattern are touched.
void RemoveLeftovers(const Target& target) {
  DIR* stream = ::opendir(target.directory.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(stream)) {
    if (IsTemporaryName(entry->d_name, target.base)) leftovers.push_back(target.directory + "/" + entry->d_name);
  }
  ::closedir(stream);
  for (const std::string& path : leftovers) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
  }
}

// The new bytes, synced, with the replaced file's owner and mode.
int FillTemporary(int descriptor, const Target& target, std::span<const std::uint8_t> bytes) {
  const int written = WriteAll(descriptor, bytes.data(), bytes.size());
  if (written != 0) return DosErrorOfTransfer(written, IoDirection::kWrite);
  if (::fsync(descriptor) != 0) return DosErrorFromErrno(errno, IoDirection::kWrite);
  // The owner before the mode, as a change of owner may clear set-id bits.
  // Only the superuser may give a file away, so a refusal is ignored.
  if (target.exists) {
    [[maybe_unused]] const int ignored = ::fchown(descriptor, target.status.st_uid, target.status.st_gid);
  }
  const mode_t mode = target.exists ? (target.status.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (::fchmod(descriptor, mode) != 0) return DosErrorFromErrno(errno, IoDirection::kOther);
  return kIoOk;
}

// A complete temporary file under its name: renamed over the target, or
// removed when that fails.
int PutInPlace(const Target& target, const std::string& temporary_path, int code) {
  if (code == kIoOk && ::rename(temporary_path.c_str(), target.path.c_str()) != 0) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  if (code != kIoOk) {
    ::unlink(temporary_path.c_str());
    return code;
  }
  // After the rename the new contents are in place whatever the flush
  // finds: a directory that cannot be opened leaves nothing to do.
  return SyncDirectory(target.directory, false);
}

int CloseTemporary(int descriptor) {
  if (::close(descriptor) != 0 && errno != EINTR) return DosErrorFromErrno(errno, IoDirection::kWrite);
  return kIoOk;
}

// Gives the unnamed file a name of the program's pattern. linkat cannot
// replace a name, hence the rename after it.
int LinkUnnamed(int descriptor, const Target& target, std::string& temporary_path) {
  const std::string open_file = "/proc/self/fd/" + std::to_string(descriptor);
  // Any spread will do: a name already taken is tried again.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::minstd_rand random(static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(::getpid()));
  for (int attempt = 0; attempt < kMostLinkAttempts; ++attempt) {
    std::string name = TemporaryPrefix(target);
    for (std::size_t i = 0; i < kRandomLength; ++i) name += kNameCharacters[random() % kNameCharacters.size()];
    // AT_EMPTY_PATH needs a privilege; /proc needs /proc. Either will do.
    if (::linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      temporary_path = name;
      return kIoOk;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP) return kNoUnnamedFile;
    return DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  return kNoUnnamedFile;
}

// A kill before the link leaves nothing: an unnamed file goes with its
// process.
int ReplaceThroughUnnamed(const Target& target, std::span<const std::uint8_t> bytes) {
  const int descriptor = OpenRetrying(target.directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (descriptor < 0) return kNoUnnamedFile;
  int code = FillTemporary(descriptor, target, bytes);
  std::string temporary_path;
  if (code == kIoOk) code = LinkUnnamed(descriptor, target, temporary_path);
  const int closed = CloseTemporary(descriptor);
  if (temporary_path.empty()) return code;
  return PutInPlace(target, temporary_path, code == kIoOk ? closed : code);
}

int ReplaceThroughNamed(const Target& target, std::span<const std::uint8_t> bytes) {
  std::string pattern = TemporaryPrefix(target) + std::string(kRandomLength, 'X');
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return DosErrorOfPath(errno, target.path, IoDirection::kWrite);
  const int code = FillTemporary(descriptor, target, bytes);
  const int closed = CloseTemporary(descriptor);
  return PutInPlace(target, pattern, code == kIoOk ? closed : code);
}

// A file with other hard links is written where it is: a rename would give
// this name a new file and leave the other names with the old day. Its mode
// and owner are not touched.
int RewriteInPlace(const Target& target, std::span<const std::uint8_t> bytes) {
  const int descriptor = OpenRetrying(target.path, O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return DosErrorOfPath(errno, target.path, IoDirection::kOther);
  const int written = WriteAllAt(descriptor, bytes.data(), bytes.size(), 0);
  int code = written == 0 ? kIoOk : DosErrorOfTransfer(written, IoDirection::kWrite);
  if (code == kIoOk && ::ftruncate(descriptor, static_cast<off_t>(bytes.size())) != 0) {
    code = DosErrorFromErrno(errno, IoDirection::kWrite);
  }
  if (code == kIoOk && ::fsync(descriptor) != 0) code = DosErrorFromErrno(errno, IoDirection::kWrite);
  const int closed = CloseTemporary(descriptor);
  return code == kIoOk ? closed : code;
}

std::string BaseOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

}  // namespace

bool IsTemporaryName(std::string_view entry, std::string_view base) {
  const std::size_t prefix = base.size() + 2;
  if (entry.size() != prefix + kRandomLength) return false;
  if (entry[0] != '.' || entry.substr(1, base.size()) != base || entry[prefix - 1] != '.') return false;
  for (const char c : entry.substr(prefix)) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

int ReplaceFileContents(const std::string& dos_name, std::span<const std::uint8_t> bytes) {
  return ReplaceFileContentsWith(dos_name, bytes, TemporaryFile::kUnnamedFirst);
}

int ReplaceFileContentsWith(const std::string& dos_name, std::span<const std::uint8_t> bytes,
                            TemporaryFile temporary) {
  Target target;
  target.path = ResolveDosName(dos_name);
  // Every link to the file must see the new contents, so the file replaced
  // is the one the links lead to. A name that leads nowhere is created.
  char resolved[PATH_MAX];
  if (::realpath(target.path.c_str(), resolved) != nullptr) target.path = resolved;
  target.directory = DirectoryOf(target.path);
  target.base = BaseOf(target.path);

  target.exists = ::stat(target.path.c_str(), &target.status) == 0;
  if (!target.exists && errno != ENOENT) return DosErrorOfPath(errno, target.path, IoDirection::kOther);
  // Only a regular file, as at every open of a game file.
  if (target.exists && !S_ISREG(target.status.st_mode)) return kFileAccessDenied;
  if (target.exists && target.status.st_nlink > 1) return RewriteInPlace(target, bytes);

  RemoveLeftovers(target);
  if (temporary == TemporaryFile::kUnnamedFirst) {
    const int code = ReplaceThroughUnnamed(target, bytes);
    if (code != kNoUnnamedFile) return code;
  }
  return ReplaceThroughNamed(target, bytes);
}

}  // namespace vaultrax::platform
