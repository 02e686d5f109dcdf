// The floor's few helpers: a failed call ends it, records and lines written whole.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vaultrax::floor {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "vaultrax_floor: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

inline void WriteExactly(int fd, const void* bytes, std::size_t size) {
  Check(write(fd, bytes, size) == static_cast<ssize_t>(size), "write");
}

inline void PwriteExactly(int fd, const void* bytes, std::size_t size, off_t offset) {
  Check(pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size), "pwrite");
}

inline void PreadExactly(int fd, void* bytes, std::size_t size, off_t offset) {
  Check(pread(fd, bytes, size, offset) == static_cast<ssize_t>(size), "pread");
}

// Records at the end of a file opened with O_APPEND, in one write: no record of another
// program can fall between them, and a short write is a failure, never continued.
inline void Append(int fd, const void* records, std::size_t size) {
  Check(write(fd, records, size) == static_cast<ssize_t>(size), "write");
}

// A line under construction: bytes copied in, nothing formatted.
struct Line {
  char bytes[512];
  std::size_t size = 0;
  void Add(const char* text, std::size_t length) {
    std::memcpy(bytes + size, text, length);
    size += length;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
};

inline void SyncDirectory(const char* dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(fd >= 0 && fsync(fd) == 0, "fsync directory");
  close(fd);
}

inline std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline std::string Trimmed(std::string text) {
  text = TrimmedRight(std::move(text));
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

}  // namespace vaultrax::floor
