// A parameter file, read line by line straight from the disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"
#include "platform/posix_io.h"

namespace vaultrax::platform {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr char kCtrlZ = 26;
// No more of a parameter file than this is ever read, whatever its number
// of lines: a file of any other kind named after "@" costs no more.
constexpr std::size_t kMostBytes = 64 * 1024;

// Makes sure a byte is waiting unless the file has none left.
int FillReader(TextReader& reader) {
  if (reader.next < reader.buffer.size() || reader.physical_end) return kIoOk;
  reader.next = 0;
  const std::size_t room = std::min(kReadChunk, kMostBytes - reader.bytes_read);
  if (room == 0) {
    reader.buffer.clear();
    reader.physical_end = true;
    return kIoOk;
  }
  reader.buffer.resize(room);
  const ssize_t n = RetryOnInterrupt([&] { return ::read(reader.descriptor, reader.buffer.data(), room); });
  if (n < 0) {
    const int error_number = errno;
    reader.buffer.clear();
    return DosErrorFromErrno(error_number, IoDirection::kRead);
  }
  reader.buffer.resize(static_cast<std::size_t>(n));
  reader.bytes_read += static_cast<std::size_t>(n);
  if (n == 0) reader.physical_end = true;
  return kIoOk;
}

}  // namespace

int OpenTextForReading(const std::string& dos_name, TextReader& reader) {
  int descriptor = -1;
  const int code = OpenDosName(dos_name, O_RDONLY, descriptor);
  if (code != kIoOk) return code;
  reader.descriptor = descriptor;
  reader.buffer.clear();
  reader.next = 0;
  reader.physical_end = false;
  reader.bytes_read = 0;
  reader.blank_lines_held = 0;
  return kIoOk;
}

int TextAtEnd(TextReader& reader, bool& at_end) {
  if (reader.descriptor < 0) return kFileNotOpen;
  if (reader.blank_lines_held > 0) {
    at_end = false;
    return kIoOk;
  }
  const int code = FillReader(reader);
  if (code != kIoOk) return code;
  at_end = reader.next >= reader.buffer.size() || reader.buffer[reader.next] == kCtrlZ;
  return kIoOk;
}

// A line ends at LF, at CRs before an LF (a DOS editor's CR LF, and the
// CR CR LF of one that wrote CR LF in text mode), and at each CR alone, as
// an old Mac editor ends its lines.
int ReadTextLine(TextReader& reader, std::string& line, std::size_t max_length) {
  if (reader.descriptor < 0) return kFileNotOpen;
  line.clear();
  if (reader.blank_lines_held > 0) {
    --reader.blank_lines_held;
    return kIoOk;
  }
  // CRs are held back until the next byte shows whether an LF follows them.
  std::size_t held_crs = 0;
  for (;;) {
    const int code = FillReader(reader);
    if (code != kIoOk) return code;
    if (reader.next >= reader.buffer.size()) break;
    const char c = reader.buffer[reader.next];
    if (c == '\r') {
      ++held_crs;
      ++reader.next;
      continue;
    }
    if (held_crs > 0 && c != '\n') break;  // the byte starts the next line
    if (c == kCtrlZ) break;  // left in place: the file ends here
    ++reader.next;
    if (c == '\n') return kIoOk;
    if (line.size() < max_length) line += c;
  }
  if (held_crs > 0) reader.blank_lines_held = held_crs - 1;
  return kIoOk;
}

int CloseTextReader(TextReader& reader) {
  reader.buffer.clear();
  reader.next = 0;
  reader.physical_end = false;
  reader.blank_lines_held = 0;
  return CloseDescriptor(reader.descriptor, IoDirection::kRead);
}

}  // namespace vaultrax::platform
