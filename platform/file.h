// File services: record files opened by DOS-style name, read and written by
// byte offset, and text files appended to or read line by line.
//
// Every routine returns kIoOk or a DOS-style error number (dos_error.h).
// Record transfers are exact: a short read is kDiskReadError, a short write
// kDiskWriteError. Each write goes at once to the file changes chosen for
// the run (file_changes.h). Only a parameter file is read straight from the
// disk: it is read before the choice is made, and never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/dos_error.h"
#include "platform/failure_cause.h"
#include "platform/file_changes.h"

namespace vaultrax::platform {

// Opens an existing file for reading and writing; never creates it.
int OpenReadWrite(const std::string& dos_name, RecordFile& file);
// The same for a file that only grows: every write lands at the end,
// wherever another program has just put its own.
int OpenReadWriteAppending(const std::string& dos_name, RecordFile& file);
// As OpenReadWriteAppending for a missing file, created empty with the
// spelling of dos_name's last component inside the resolved directory.
int CreateReadWriteAppending(const std::string& dos_name, RecordFile& file);

int SeekTo(RecordFile& file, std::uint64_t offset);

namespace file_detail {
// Offsets and sizes below this are taken by the first pread or pwrite as
// they are; a transfer outside them goes the whole way through the file
// changes, which refuse what off_t cannot carry.
inline constexpr std::uint64_t kFirstCallLimit = std::uint64_t{1} << 62;
inline bool FirstCallFits(std::uint64_t offset, std::size_t size) {
  return size != 0 && offset < kFirstCallLimit && size < kFirstCallLimit;
}
// The rest of a transfer whose first pread or pwrite of bytes at offset
// returned n, errno as that call left it: continued where it was short or
// interrupted, otherwise its failure.
int ReadRest(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes, ssize_t n);
int WriteRest(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes, ssize_t n);
// One pread or pwrite where it moves the whole, the rest otherwise; for a
// transfer that FirstCallFits.
inline int ReadWholeAt(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  const ssize_t n = ::pread(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (n == static_cast<ssize_t>(bytes.size())) [[likely]] return kIoOk;
  return ReadRest(descriptor, offset, bytes, n);
}
inline int WriteWholeAt(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const ssize_t n = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (n == static_cast<ssize_t>(bytes.size())) [[likely]] return kIoOk;
  return WriteRest(descriptor, offset, bytes, n);
}
// The same for a text append whose write returned n: an interrupted one
// is made again, and nothing else is continued.
int AppendRest(RecordFile& file, std::string_view lines, ssize_t n);
// AppendText through the file changes.
int AppendTextByChanges(RecordFile& file, std::string_view lines);
}  // namespace file_detail

// The night's own transfers, for a file the caller knows is open, at
// offset, without a seek, each as ReadExact and WriteExact after
// SeekTo(offset): on the disk, one pread or pwrite where it is whole.
inline int ReadExactAt(RecordFile& file, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  int code = kIoOk;
  if (file.direct >= 0 && file_detail::FirstCallFits(offset, bytes.size())) [[likely]] {
    code = file_detail::ReadWholeAt(file.direct, offset, bytes);
  } else {
    code = CurrentFileChanges().ReadAt(file, offset, bytes);
  }
  file.position = offset + (code == kIoOk ? bytes.size() : 0);
  return NotedOn(file.handle, code);
}
inline int WriteExactAt(RecordFile& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  int code = kIoOk;
  if (file.direct >= 0 && !file.appending && file_detail::FirstCallFits(offset, bytes.size())) [[likely]] {
    code = file_detail::WriteWholeAt(file.direct, offset, bytes);
  } else {
    code = CurrentFileChanges().WriteAt(file, offset, bytes);
  }
  file.position = offset + (code == kIoOk ? bytes.size() : 0);
  return NotedOn(file.handle, code);
}
int ReadExact(RecordFile& file, std::span<std::uint8_t> bytes);
int WriteExact(RecordFile& file, std::span<const std::uint8_t> bytes);
// On an appending file: bytes written at its end, or, when over_tail is
// set, at the position, over a partial record that ends the file.
int AppendExact(RecordFile& file, std::span<const std::uint8_t> bytes, bool over_tail);
// As AppendExact at the end and AppendedEnd after it, for an appending file
// the caller knows is open: end is 0 where not known.
inline int AppendAtEnd(RecordFile& file, std::span<const std::uint8_t> bytes, std::uint64_t& end) {
  const int code = CurrentFileChanges().AppendLocated(file, bytes, end);
  if (code == kIoOk) file.position += bytes.size();
  return NotedOn(file.handle, code);
}
// After AppendExact at the end: where the bytes ended, when known.
inline bool AppendedEnd(RecordFile& file, std::uint64_t& end) {
  return file.handle >= 0 && CurrentFileChanges().AppendedEnd(file, end);
}
// Until EndAppendWatch, the close of the file or any other open: the end of
// each append known without asking, where that can be proven (see
// FileChanges::WatchAppends). false where it cannot.
bool WatchAppends(RecordFile& file);
void EndAppendWatch();
int QueryLength(RecordFile& file, std::uint64_t& length);
// The length as the open found it: for a file just opened, not yet written.
int QueryLengthAtOpen(RecordFile& file, std::uint64_t& length);
// As QueryLength, for a file of record_size records that another program
// may be appending to: a length inside a record is asked again after a
// pause, since a write crossing a page boundary shows its first part
// alone for a moment. partial is set only for a tail that stays.
int QuerySettledLength(RecordFile& file, std::size_t record_size, std::uint64_t& length, bool& partial);
int CloseFile(RecordFile& file);

// Whether an open file has the append-only or the immutable attribute,
// under which a change the night makes could not be undone.
bool FileUnchangeable(RecordFile& file);

struct TextReader {
  int descriptor = -1;
  std::string buffer;
  std::size_t next = 0;      // first unread byte in buffer
  bool physical_end = false; // the operating system has nothing more
  std::size_t bytes_read = 0;   // a reader stops after 64 KiB
  std::size_t blank_lines_held = 0;  // ended by CRs already read
};

// Only the first 64 KiB of the file are read, however many lines they hold:
// a parameter file that needs more is no parameter file.
int OpenTextForReading(const std::string& dos_name, TextReader& reader);
// at_end: the physical end of the file or a Ctrl-Z (byte 26) is next.
// Reads ahead as needed.
int TextAtEnd(TextReader& reader, bool& at_end);
// Reads one line without its end (LF, or CR LF); at most max_length bytes
// are kept, the rest of a longer line is skipped. A Ctrl-Z ends the line.
int ReadTextLine(TextReader& reader, std::string& line, std::size_t max_length);
int CloseTextReader(TextReader& reader);

// Opens an existing text file for writing at its end; kFileNotFound when
// it does not exist.
int OpenTextForAppend(const std::string& dos_name, RecordFile& file);
// Creates a missing text file, empty, open for writing at its end. An
// existing file is never truncated.
int CreateTextForAppend(const std::string& dos_name, RecordFile& file);
// Writes line followed by CR LF in one write.
int AppendTextLine(RecordFile& file, std::string_view line);
// Writes lines that end in their CR LF already, in one write: on the
// disk, the write itself.
inline int AppendText(RecordFile& file, std::string_view lines) {
  if (file.direct < 0 || !file.appending) [[unlikely]] return file_detail::AppendTextByChanges(file, lines);
  const ssize_t n = ::write(file.direct, lines.data(), lines.size());
  if (n == static_cast<ssize_t>(lines.size())) [[likely]] return kIoOk;
  return NotedOn(file.handle, file_detail::AppendRest(file, lines, n));
}

// The host path of a DOS-style name: "\" becomes "/", a drive letter is
// dropped, and each component that does not exist in exactly that spelling
// is matched without regard to ASCII case (exact spelling first, then the
// first match in byte order). A component that matches nothing is kept.
std::string ResolveDosName(const std::string& dos_name);

}  // namespace vaultrax::platform
