#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/name_resolution.h"

namespace vaultrax::platform {
namespace {

bool EntryExists(const std::string& host_path) {
  struct stat status {};
  return ::lstat(host_path.c_str(), &status) == 0;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The entry of directory that spells component without regard to ASCII case,
// the first in byte order when several do; empty when none does.
std::string MatchIgnoringCase(const std::string& directory, const std::string& component) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (!EqualIgnoringAsciiCase(name, component)) continue;
    // std::string compares as unsigned bytes.
    if (best.empty() || std::string(name) < best) best = name;
  }
  ::closedir(stream);
  return best;
}

// Where the resolution of a name stands after its first characters.
struct Resolution {
  std::string resolved;
  bool matching = true;  // false once a component matched nothing
};

// Backslashes made slashes, a drive letter dropped.
std::string HostSpelling(const std::string& dos_name) {
  std::string name = dos_name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // One file system: the drive means nothing here.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  return name;
}

// Resolves name's components from start on, continuing from state.
void ResolveFrom(const std::string& name, std::size_t start, Resolution& state) {
  std::string& resolved = state.resolved;
  bool& matching = state.matching;
  // Once a component matches nothing its directory does not exist, so the
  // rest is taken as spelled.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;

    std::string spelled = component;
    if (matching && !EntryExists(resolved + component)) {
      const std::string match = MatchIgnoringCase(resolved.empty() ? "." : resolved, component);
      if (match.empty()) {
        matching = false;
      } else {
        spelled = match;
      }
    }
    resolved += spelled;
    if (end < name.size()) resolved += '/';
  }
}

// The fixed directory: its host spelling and where its resolution ended.
struct FixedDirectory {
  std::string spelled;
  Resolution state;
};

FixedDirectory& Fixed() {
  static FixedDirectory fixed;
  return fixed;
}

}  // namespace

void FixResolvedDirectory(const std::string& dos_directory) {
  FixedDirectory& fixed = Fixed();
  fixed = FixedDirectory{};
  const std::string name = HostSpelling(dos_directory);
  if (name.empty() || name.back() != '/') return;
  Resolution state;
  state.resolved = name[0] == '/' ? "/" : "";
  ResolveFrom(name, 0, state);
  fixed.spelled = name;
  fixed.state = std::move(state);
}

std::string ResolveDosName(const std::string& dos_name) {
  const std::string name = HostSpelling(dos_name);
  if (name.empty()) return ".";
  const FixedDirectory& fixed = Fixed();
  Resolution state;
  std::size_t start = 0;
  if (!fixed.spelled.empty() && name.starts_with(fixed.spelled)) {
    // A directory ends in "/", so what follows starts a component.
    state = fixed.state;
    start = fixed.spelled.size();
  } else {
    state.resolved = name[0] == '/' ? "/" : "";
  }
  ResolveFrom(name, start, state);
  return state.resolved.empty() ? "." : state.resolved;
}

}  // namespace vaultrax::platform
