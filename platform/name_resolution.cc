#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Whether lookups are remembered: from RememberLookups(true) on.
bool remembering = false;

// What a directory listed this run held, its names in byte order; read is
// false where it could not be listed (names then empty).
struct Listing {
  bool read = false;
  std::vector<std::string> names;
};

// Each directory is read once, however many names are resolved in it.
// Never destroyed: a step at the process's end may still look a name up.
std::map<std::string, Listing>& Listings() {
  static auto* const listings = new std::map<std::string, Listing>;
  return *listings;
}

// Every name of the directory, by getdents64 itself: opendir would add an
// fstat the run has no use for.
bool ReadDirectory(const std::string& directory, std::vector<std::string>& names) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  alignas(dirent64) static char buffer[32 * 1024];
  bool read = true;
  for (;;) {
    const ssize_t n = ::getdents64(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  ::close(descriptor);
  return read;
}

const Listing& ListingOf(const std::string& directory) {
  auto& listings = Listings();
  if (!remembering) listings.clear();
  const auto found = listings.find(directory);
  if (found != listings.end()) return found->second;
  Listing& listing = listings[directory];
  listing.read = ReadDirectory(directory, listing.names);
  if (!listing.read) listing.names.clear();
  // std::string compares as unsigned bytes.
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

// The entry of directory that spells component without regard to ASCII case,
// the first in byte order when several do; empty when none does.
std::string MatchIgnoringCase(const std::string& directory, const std::string& component) {
  for (const std::string& name : ListingOf(directory).names) {
    if (EqualIgnoringAsciiCase(name, component)) return name;
  }
  return {};
}

// The listing of directory where this run has one: what it found answers
// every later name in it without another look.
const std::vector<std::string>* KnownListing(const std::string& directory) {
  if (!remembering) return nullptr;
  const auto found = Listings().find(directory);
  return found == Listings().end() ? nullptr : &found->second.names;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// Names whose every component was found, as they resolved: looked up once.
std::map<std::string, std::string>& Found() {
  static auto* const found = new std::map<std::string, std::string>;
  return *found;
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

// Resolves name's components from start on, continuing from state. typed,
// where not empty, is name as the operator typed it, the same but for the
// case of its letters: a component missing in the program's spelling is
// looked for in the operator's before its directory is listed, and one that
// matches nothing keeps the operator's.
void ResolveFrom(const std::string& name, const std::string& typed, std::size_t start, Resolution& state) {
  std::string& resolved = state.resolved;
  bool& matching = state.matching;
  // Once a component matches nothing its directory does not exist, so the
  // rest is taken as spelled.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    const std::string as_typed = typed.size() == name.size() ? typed.substr(start, end - start) : component;
    start = end + 1;
    if (component.empty()) continue;

    std::string spelled = as_typed;
    const std::vector<std::string>* listing = matching ? KnownListing(resolved.empty() ? "." : resolved) : nullptr;
    const auto exists = [&](const std::string& entry) {
      return listing != nullptr ? Listed(*listing, entry) : EntryExists(resolved + entry);
    };
    if (matching && exists(component)) {
      spelled = component;
    } else if (matching && (as_typed == component || !exists(as_typed))) {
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

void FixResolvedDirectory(const std::string& dos_directory, const std::string& typed_directory) {
  FixedDirectory& fixed = Fixed();
  fixed = FixedDirectory{};
  // What was found before is looked at again from here on.
  Found().clear();
  Listings().clear();
  const std::string name = HostSpelling(dos_directory);
  if (name.empty() || name.back() != '/') return;
  Resolution state;
  state.resolved = name[0] == '/' ? "/" : "";
  ResolveFrom(name, HostSpelling(typed_directory), 0, state);
  fixed.spelled = name;
  fixed.state = std::move(state);
}

std::string ResolveDosName(const std::string& dos_name) {
  const auto known = Found().find(dos_name);
  if (known != Found().end()) return known->second;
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
  ResolveFrom(name, {}, start, state);
  if (state.resolved.empty()) return ".";
  // A name that matched nothing resolves to what the run would create.
  if (remembering) Found().emplace(dos_name, state.resolved);
  return state.resolved;
}

void RememberLookups(bool on) {
  remembering = on;
  Found().clear();
  Listings().clear();
}

namespace {

// The listing of host_path's directory read this run, none where it was
// not, and host_path's last component in name.
Listing* ListingHolding(const std::string& host_path, std::string& name) {
  const std::size_t slash = host_path.find_last_of('/');
  name = host_path.substr(slash == std::string::npos ? 0 : slash + 1);
  const auto listing = Listings().find(slash == std::string::npos ? "." : host_path.substr(0, slash + 1));
  return listing == Listings().end() ? nullptr : &listing->second;
}

}  // namespace

void ForgetHostName(const std::string& host_path) {
  std::erase_if(Found(), [&](const auto& entry) { return entry.second == host_path; });
  std::string name;
  if (Listing* listing = ListingHolding(host_path, name)) std::erase(listing->names, name);
}

NameLook KnownDosName(const std::string& dos_name, std::string& host_path, bool list) {
  host_path.clear();
  const std::string name = HostSpelling(dos_name);
  const FixedDirectory& fixed = Fixed();
  static const std::string current = ".";
  const std::string* key = &current;
  std::size_t start = 0;
  if (!fixed.spelled.empty() && name.starts_with(fixed.spelled)) {
    if (!fixed.state.matching) return NameLook::kUnknown;
    if (!fixed.state.resolved.empty()) key = &fixed.state.resolved;
    start = fixed.spelled.size();
  }
  // Only a last component inside a directory already resolved.
  if (start == name.size() || name.find('/', start) != std::string::npos) return NameLook::kUnknown;
  const std::string_view component = std::string_view(name).substr(start);
  const std::string_view directory = key == &current ? std::string_view() : std::string_view(*key);
  const auto known = remembering ? Listings().find(*key) : Listings().end();
  const Listing* listing = known != Listings().end() ? &known->second : nullptr;
  if (listing == nullptr && list && remembering) listing = &ListingOf(*key);
  host_path.reserve(directory.size() + component.size());
  host_path.append(directory);
  if (listing == nullptr || !listing->read) {
    const auto found = Found().find(dos_name);
    if (found != Found().end()) {
      host_path = found->second;
    } else {
      host_path.append(component);
    }
    return NameLook::kUnknown;
  }
  if (std::binary_search(listing->names.begin(), listing->names.end(), component)) {
    host_path.append(component);
    return NameLook::kFound;
  }
  const std::string spelled = MatchIgnoringCase(*key, std::string(component));
  host_path.append(spelled.empty() ? component : std::string_view(spelled));
  return spelled.empty() ? NameLook::kMissing : NameLook::kFound;
}

void NoteFoundDosName(const std::string& dos_name, const std::string& host_path) {
  if (remembering) Found().insert_or_assign(dos_name, host_path);
}

void NoteMadeHostName(const std::string& host_path) {
  std::string name;
  Listing* const listing = ListingHolding(host_path, name);
  if (listing == nullptr || !listing->read) return;
  std::vector<std::string>& names = listing->names;
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, std::move(name));
}

bool DirectoryListed(const std::string& host_path) {
  std::string name;
  const Listing* const listing = ListingHolding(host_path, name);
  return listing != nullptr && listing->read;
}

}  // namespace vaultrax::platform
