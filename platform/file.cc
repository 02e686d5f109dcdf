// Record files, and text files appended to: the steps the run takes, made
// through the file changes chosen for it.
#include "platform/file.h"

#include <fcntl.h>

#include <ctime>

#include "platform/failure_cause.h"
#include "platform/file_changes.h"

namespace vaultrax::platform {
namespace {

FileChanges& Changes() { return CurrentFileChanges(); }

int OpenAs(const std::string& dos_name, int flags, RecordFile& file) {
  ForgetFailure();
  file.direct = -1;  // only the disk's open sets it
  const int code = Changes().Open(dos_name, flags, file);
  if (code != kIoOk) {
    file.handle = -1;
    NoteFailedStep(dos_name, code);
  } else {
    NameOpenFile(file.handle, dos_name);
  }
  return code;
}

}  // namespace

int OpenReadWrite(const std::string& dos_name, RecordFile& file) { return OpenAs(dos_name, O_RDWR, file); }

int OpenReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  return OpenAs(dos_name, O_RDWR | O_APPEND, file);
}

// Called for a file found missing; O_TRUNC would only ever endanger one
// that appeared in between.
int CreateReadWriteAppending(const std::string& dos_name, RecordFile& file) {
  return OpenAs(dos_name, O_RDWR | O_APPEND | O_CREAT, file);
}

int OpenTextForAppend(const std::string& dos_name, RecordFile& file) {
  return OpenAs(dos_name, O_WRONLY | O_APPEND, file);
}

int CreateTextForAppend(const std::string& dos_name, RecordFile& file) {
  return OpenAs(dos_name, O_WRONLY | O_APPEND | O_CREAT, file);
}

int AppendExact(RecordFile& file, std::span<const std::uint8_t> bytes, bool over_tail) {
  if (file.handle < 0) return kFileNotOpen;
  if (!file.appending || over_tail) return WriteExact(file, bytes);
  const int code = NotedOn(file.handle, Changes().Append(file, bytes));
  if (code == kIoOk) file.position += bytes.size();
  return code;
}

bool WatchAppends(RecordFile& file) { return file.handle >= 0 && Changes().WatchAppends(file); }

void EndAppendWatch() { Changes().EndAppendWatch(); }

int AppendTextLine(RecordFile& file, std::string_view line) {
  if (file.handle < 0) return kFileNotOpen;
  // One buffer for every line: once grown, a line costs no allocation.
  static std::string whole;
  whole.assign(line);
  whole.append("\r\n");
  return AppendText(file, whole);
}

int file_detail::AppendTextByChanges(RecordFile& file, std::string_view lines) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle,
                 Changes().Append(file, std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size())));
}

int SeekTo(RecordFile& file, std::uint64_t offset) {
  if (file.handle < 0) return kFileNotOpen;
  file.position = offset;
  return kIoOk;
}

int ReadExact(RecordFile& file, std::span<std::uint8_t> bytes) {
  if (file.handle < 0) return kFileNotOpen;
  const int code = NotedOn(file.handle, Changes().ReadAt(file, file.position, bytes));
  if (code == kIoOk) file.position += bytes.size();
  return code;
}

int WriteExact(RecordFile& file, std::span<const std::uint8_t> bytes) {
  if (file.handle < 0) return kFileNotOpen;
  const int code = NotedOn(file.handle, Changes().WriteAt(file, file.position, bytes));
  if (code == kIoOk) file.position += bytes.size();
  return code;
}

int QueryLength(RecordFile& file, std::uint64_t& length) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().Length(file, length));
}

int QueryLengthAtOpen(RecordFile& file, std::uint64_t& length) {
  if (file.handle < 0) return kFileNotOpen;
  return NotedOn(file.handle, Changes().LengthAtOpen(file, length));
}

int QuerySettledLength(RecordFile& file, std::size_t record_size, std::uint64_t& length, bool& partial) {
  constexpr int kLooks = 3;
  constexpr timespec kPause{0, 1000000};  // a millisecond: far longer than any one write takes
  partial = false;
  int code = QueryLength(file, length);
  for (int look = 0; code == kIoOk && length % record_size != 0; ++look) {
    // A length that keeps moving belongs to a writer at work: its records
    // are whole by the time ours lands after them.
    if (look == kLooks) return kIoOk;
    ::nanosleep(&kPause, nullptr);
    std::uint64_t again = 0;
    code = QueryLength(file, again);
    if (code == kIoOk && again == length) {
      partial = true;
      return kIoOk;
    }
    length = again;
  }
  return code;
}

bool FileUnchangeable(RecordFile& file) { return file.handle >= 0 && Changes().Unchangeable(file); }

int CloseFile(RecordFile& file) {
  if (file.handle < 0) return kFileNotOpen;
  const int handle = file.handle;
  const int code = NotedOn(handle, Changes().Close(file));
  file.direct = -1;
  ForgetOpenFile(handle);
  return code;
}

}  // namespace vaultrax::platform
