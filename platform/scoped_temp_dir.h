// Test support: a fresh directory that is removed with everything in it,
// even when an assertion fails.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vaultrax::platform {

// Makes a uniquely named directory under the system's temporary one and removes the whole tree
// when the object goes out of scope. The helpers take names relative to it, and a file's parent
// directory must be made before the file is written.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vaultrax-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScopedTempDir() {
    // Taking an error code keeps remove_all from throwing out of a destructor over a file system
    // error.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still used it.
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Host(const std::string& relative) const { return path_ + "/" + relative; }
  std::string operator/(const std::string& relative) const { return Host(relative); }

  void WriteFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string.
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void MakeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }

 private:
  std::string path_;
};

}  // namespace vaultrax::platform
