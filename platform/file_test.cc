/*
 * Tests reading and writing of DOS-named files against real files in a temporary directory: exact
 * transfers at offsets, appends that tell where they ended, and text lines read and added. Most
 * tests set up a file, work on it through a RecordFile or TextReader, then compare the bytes on
 * the disk, so the code under test does not vouch for itself. The file-size limit is set only in
 * child processes, whose exit code brings the result back. A RecordFile or TextReader is opened
 * before any step on it, and the same object is used again after its close.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// In a death-test child only: writes past `bytes` fail with EFBIG.
void LimitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit's signal is ignored before this, since by default it ends the process before the
  // write could return its error.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit changes; setrlimit sets both, so the hard one goes back as getrlimit gave
  // it.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The order of a directory's entries is unspecified, so comparing the result as a whole suits a
// directory of one entry; more would need sorting first.
std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The directory is made as "tw" but named "TW" by Dos(), so on a case-sensitive file system every
// name built here also needs the lookup that ignores case.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.MakeDirectory("tw"); }
  std::string Dos(const std::string& name) const { return dir_.path() + "\\TW\\" + name; }
  ScopedTempDir dir_;
};

TEST_F(RecordFileTest, CreatesWithTheProgramsSpellingAndTransfersAtOffsets) {
  RecordFile file;
  ASSERT_EQ(CreateReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  ASSERT_EQ(CloseFile(file), kIoOk);
  // Writes in place need a file opened without O_APPEND.
  ASSERT_EQ(OpenReadWrite(Dos("TWSMF.DAT"), file), kIoOk);
  const auto first = Bytes("AAAA");
  const auto third = Bytes("CCCC");
  ASSERT_EQ(WriteExact(file, first), kIoOk);
  // The file ends at 4, so the write at 8 leaves a gap: bytes 4 to 7 read as zeros, and the length
  // becomes 8 + 4 = 12.
  ASSERT_EQ(SeekTo(file, 8), kIoOk);
  ASSERT_EQ(WriteExact(file, third), kIoOk);
  EXPECT_EQ(file.position, 12u);
  std::uint64_t length = 0;
  ASSERT_EQ(QueryLength(file, length), kIoOk);
  EXPECT_EQ(length, 12u);
  std::vector<std::uint8_t> record(4);
  ASSERT_EQ(SeekTo(file, 8), kIoOk);
  ASSERT_EQ(ReadExact(file, record), kIoOk);
  EXPECT_EQ(Text(record), "CCCC");
  ASSERT_EQ(CloseFile(file), kIoOk);
  EXPECT_EQ(file.handle, -1);
  // The length is given because the literal holds NULs; without it the string would stop after
  // "AAAA".
  EXPECT_EQ(dir_.ReadFile("tw/TWSMF.DAT"), std::string("AAAA\0\0\0\0CCCC", 12));
}

// Another program's bytes land between two appends: each append still
// tells where its own bytes ended, which is how an append that lands off a
// record boundary is told, and an in-place step between them moves nothing.
TEST_F(RecordFileTest, AnAppendTellsWhereItsBytesEnded) {
  RecordFile file;
  ASSERT_EQ(CreateReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  std::uint64_t end = 0;
  ASSERT_EQ(AppendExact(file, Bytes("AAAA"), false), kIoOk);
  ASSERT_TRUE(AppendedEnd(file, end));
  EXPECT_EQ(end, 4u);
  dir_.WriteFile("tw/TWSMF.DAT", "AAAAbbb");  // the other program's three bytes
  std::vector<std::uint8_t> read(4);
  // The read leaves the position at 4, inside the file, yet the next append has to land at the
  // end, at 7.
  ASSERT_EQ(SeekTo(file, 0), kIoOk);
  ASSERT_EQ(ReadExact(file, read), kIoOk);
  // The night's appends ask for their end in the same call.
  ASSERT_EQ(AppendAtEnd(file, Bytes("CCCC"), end), kIoOk);
  // 4 own bytes, 3 of the other program's and 4 more make 11; an end counted from the run's own
  // appends alone would be 8.
  EXPECT_EQ(end, 11u);
  ASSERT_EQ(CloseFile(file), kIoOk);
  EXPECT_EQ(dir_.ReadFile("tw/TWSMF.DAT"), "AAAAbbbCCCC");
}

// Under a write lease the ends are known without asking the kernel; once
// another program opens the file, its bytes move the next end as they do
// without one.
TEST_F(RecordFileTest, AnAppendUnderALeaseTellsWhereItEndedAfterAnotherProgramsBytes) {
  RecordFile file;
  ASSERT_EQ(CreateReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  if (!WatchAppends(file)) GTEST_SKIP() << "no write lease on this file system";
  std::uint64_t end = 0;
  ASSERT_EQ(AppendExact(file, Bytes("AAAA"), false), kIoOk);
  ASSERT_TRUE(AppendedEnd(file, end));
  EXPECT_EQ(end, 4u);
  ASSERT_EQ(AppendAtEnd(file, Bytes("AAAA"), end), kIoOk);
  EXPECT_EQ(end, 8u);
  const std::string host = dir_.Host("tw") + "/TWSMF.DAT";
  // A child process plays the other program. It ends by _exit, so that the test program's exit
  // handlers and buffered output, copied by the fork, do not run twice.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // A new open of the file is what breaks the lease; writing through the descriptor inherited
    // from the parent would not.
    const int descriptor = ::open(host.c_str(), O_WRONLY | O_APPEND);
    ::_exit(descriptor >= 0 && ::write(descriptor, "bbb", 3) == 3 ? 0 : 1);
  }
  int status = 0;
  // A signal, such as the one the kernel sends a lease's holder when it is broken, can interrupt
  // the wait, so it is begun again.
  while (::waitpid(other, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(AppendAtEnd(file, Bytes("CCCC"), end), kIoOk);
  // 8 + 3 + 4 = 15; an end still counted under the broken lease would be 12.
  EXPECT_EQ(end, 15u);
  ASSERT_EQ(CloseFile(file), kIoOk);
  EXPECT_EQ(dir_.ReadFile("tw/TWSMF.DAT"), "AAAAAAAAbbbCCCC");
}

TEST_F(RecordFileTest, CreateNeverTruncatesAnExistingFile) {
  dir_.WriteFile("tw/twopeng.dat", "old bytes");
  RecordFile file;
  ASSERT_EQ(CreateReadWriteAppending(Dos("TWOPENG.DAT"), file), kIoOk);
  std::uint64_t length = 0;
  ASSERT_EQ(QueryLength(file, length), kIoOk);
  EXPECT_EQ(length, 9u);
  ASSERT_EQ(CloseFile(file), kIoOk);
  // One entry, in its old spelling, shows that the create found the lower-case file and did not
  // make TWOPENG.DAT beside it.
  EXPECT_EQ(EntriesOf(dir_.Host("tw")), std::vector<std::string>{"twopeng.dat"});
}

TEST_F(RecordFileTest, ReadingPastTheEndIsAShortRead) {
  dir_.WriteFile("tw/aliens.dat", "0123456789");
  RecordFile file;
  ASSERT_EQ(OpenReadWrite(Dos("ALIENS.DAT"), file), kIoOk);
  std::vector<std::uint8_t> record(4);
  ASSERT_EQ(SeekTo(file, 8), kIoOk);
  // A record at 8 needs bytes 8 to 11 and the file ends at 10; a part of a record counts as a
  // failure, not as a shorter success.
  EXPECT_EQ(ReadExact(file, record), kDiskReadError);  // two bytes left
  ASSERT_EQ(SeekTo(file, 10), kIoOk);
  EXPECT_EQ(ReadExact(file, record), kDiskReadError);  // none left
  // The night's reads at an offset: the same.
  EXPECT_EQ(ReadExactAt(file, 8, record), kDiskReadError);
  EXPECT_EQ(ReadExactAt(file, 10, record), kDiskReadError);
  // Offset 6 is the last at which four bytes still fit: 6 + 4 = 10, the file's length.
  ASSERT_EQ(ReadExactAt(file, 6, record), kIoOk);
  EXPECT_EQ(Text(record), "6789");
  EXPECT_EQ(file.position, 10u);
  EXPECT_EQ(CloseFile(file), kIoOk);
}

// The child exits with the write's error code only if both writes gave the same one and the
// position stands at 20: the write at an offset moves the position there, and its failure does not
// advance it by the 80 bytes that fitted.
TEST_F(RecordFileTest, AWriteBeyondTheFileSizeLimitIsADiskWriteError) {
  const std::string name = Dos("TWUSER.DAT");
  // The first pwrite is cut at the limit; the retry for the rest fails.
  // The night's own write at an offset, one pwrite of the descriptor, the same.
  EXPECT_EXIT(
      {
        LimitFileSize(100);
        RecordFile file;
        if (CreateReadWriteAppending(name, file) != kIoOk || CloseFile(file) != kIoOk ||
            OpenReadWrite(name, file) != kIoOk) {
          std::_Exit(1);
        }
        const std::vector<std::uint8_t> bytes(150, 'x');
        const int by_seek = WriteExact(file, bytes);
        const int at_offset = WriteExactAt(file, 20, bytes);
        std::exit(by_seek == at_offset && file.position == 20 ? by_seek : 1);
      },
      ::testing::ExitedWithCode(kDiskWriteError), "");
  // A failed write is not undone. The first fills 0 to 99, the second puts the same letter over 20
  // to 99, so exactly 100 bytes remain.
  EXPECT_EQ(dir_.ReadFile("tw/TWUSER.DAT"), std::string(100, 'x'));
}

TEST_F(RecordFileTest, ATextAppendCutAtTheFileSizeLimitIsADiskWriteError) {
  // The one write of the lines, on the disk the write itself: a short one fails.
  EXPECT_EXIT(
      {
        LimitFileSize(100);
        RecordFile file;
        if (CreateTextForAppend(Dos("VLTRAX.LOG"), file) != kIoOk) std::_Exit(1);
        std::exit(AppendText(file, std::string(150, 'x')));
      },
      ::testing::ExitedWithCode(kDiskWriteError), "");
  // The part that fitted stays in the log, so a caller told of the error may find a cut line at
  // its end.
  EXPECT_EQ(dir_.ReadFile("tw/VLTRAX.LOG"), std::string(100, 'x'));
}

TEST_F(RecordFileTest, ADirectoryInTheFilesPlaceIsAccessDenied) {
  dir_.MakeDirectory("tw/twuser.dat");
  const std::string name = Dos("TWUSER.DAT");
  RecordFile record_file;
  EXPECT_EQ(OpenReadWrite(name, record_file), kFileAccessDenied);
  // The create too has to match the lower-case directory; taking the name as free, it would make a
  // file beside it and succeed.
  EXPECT_EQ(CreateReadWriteAppending(name, record_file), kFileAccessDenied);
  TextReader reader;
  EXPECT_EQ(OpenTextForReading(name, reader), kFileAccessDenied);
  RecordFile appender;
  EXPECT_EQ(OpenTextForAppend(name, appender), kFileAccessDenied);
  EXPECT_EQ(CreateTextForAppend(name, appender), kFileAccessDenied);
  // A failed open leaves the object as not open, so later steps on it are refused instead of
  // reaching some other descriptor.
  EXPECT_EQ(record_file.handle, -1);
  EXPECT_EQ(reader.descriptor, -1);
  EXPECT_EQ(appender.handle, -1);
}

TEST_F(RecordFileTest, EveryStepOnAFileNotOpenIsFileNotOpen) {
  RecordFile file;
  std::vector<std::uint8_t> record(4);
  std::uint64_t length = 0;
  EXPECT_EQ(SeekTo(file, 0), kFileNotOpen);
  EXPECT_EQ(ReadExact(file, record), kFileNotOpen);
  EXPECT_EQ(WriteExact(file, record), kFileNotOpen);
  EXPECT_EQ(QueryLength(file, length), kFileNotOpen);
  EXPECT_EQ(CloseFile(file), kFileNotOpen);
  TextReader reader;
  bool at_end = false;
  std::string line;
  EXPECT_EQ(TextAtEnd(reader, at_end), kFileNotOpen);
  EXPECT_EQ(ReadTextLine(reader, line, 10), kFileNotOpen);
  EXPECT_EQ(CloseTextReader(reader), kFileNotOpen);
  RecordFile appender;
  EXPECT_EQ(AppendTextLine(appender, "x"), kFileNotOpen);
  EXPECT_EQ(CloseFile(appender), kFileNotOpen);
}

// A line longer than max_length is cut to it and the rest dropped up to the line's end, not handed
// on as another line: "ABCDEFGH" with 3 gives "ABC" alone.
struct LineCase {
  std::string content;
  std::size_t max_length;
  std::vector<std::string> lines;
};

TEST(TextReaderTest, SplitsLinesAsADosTextFile) {
  // Longer than one read chunk, so dropping what lies past the 40th character has to carry on into
  // the next chunk.
  const std::string long_line(5000, 'x');
  // CR at the last byte of the first read chunk, its LF in the next.
  const std::string split_cr_lf = std::string(4095, 'y') + "\r\nZ";
  // The byte 0x1A ends the text wherever it stands, even as the first byte, and nothing after it
  // is read. The literals are split after \x1a because the escape would otherwise take the
  // following A or B as another hex digit.
  const LineCase cases[] = {
      {"", 80, {}},
      {"A\r\nB\r\n", 80, {"A", "B"}},
      {"A\nB", 80, {"A", "B"}},
      // CR alone ends a line, each one; CRs before an LF are one line end.
      {"A\rB\r\r\n", 80, {"A", "B"}},
      {"A\rB\r\rC\r", 80, {"A", "B", "", "C"}},
      {"A\r\r\r\nB\r\n\r\n", 80, {"A", "B", ""}},
      {"A\r", 80, {"A"}},
      {"A\r\r", 80, {"A", ""}},
      {"A\r\x1a" "B", 80, {"A"}},
      {"ABCDEFGH\rIJ", 3, {"ABC", "IJ"}},
      {"\n\n", 80, {"", ""}},
      {"A\r\nB\x1a\r\nC", 80, {"A", "B"}},
      {"\x1a" "A\r\n", 80, {}},
      {"ABCDEFGH\r\nIJ", 3, {"ABC", "IJ"}},
      {long_line + "\nQ", 40, {long_line.substr(0, 40), "Q"}},
      {split_cr_lf, 5000, {std::string(4095, 'y'), "Z"}},
      {std::string(4095, 'y') + "\rZ", 5000, {std::string(4095, 'y'), "Z"}},
  };
  ScopedTempDir dir;
  for (const LineCase& c : cases) {
    dir.WriteFile("PARAMS.TXT", c.content);
    TextReader reader;
    ASSERT_EQ(OpenTextForReading(dir.path() + "\\params.txt", reader), kIoOk);
    std::vector<std::string> lines;
    for (;;) {
      bool at_end = false;
      ASSERT_EQ(TextAtEnd(reader, at_end), kIoOk);
      // No case expects more than four lines; a reader that never came to its end would stop here
      // at eleven and fail the comparison instead of looping for ever.
      if (at_end || lines.size() > 10) break;
      std::string line;
      ASSERT_EQ(ReadTextLine(reader, line, c.max_length), kIoOk);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << "content of " << c.content.size() << " bytes";
    EXPECT_EQ(CloseTextReader(reader), kIoOk);
  }
}

TEST(TextAppenderTest, AppendsCp437LinesWithCrLfAndNeverTruncates) {
  ScopedTempDir dir;
  const std::string name = dir.path() + "\\VLTRAX.LOG";
  RecordFile appender;
  // Opening for append does not create the file; only the create call does, and on a file already
  // there it adds to the end, as the second one below shows.
  EXPECT_EQ(OpenTextForAppend(name, appender), kFileNotFound);
  ASSERT_EQ(CreateTextForAppend(name, appender), kIoOk);
  ASSERT_EQ(AppendTextLine(appender, "\xfe Checking Day..."), kIoOk);
  ASSERT_EQ(CloseFile(appender), kIoOk);
  ASSERT_EQ(CreateTextForAppend(name, appender), kIoOk);
  ASSERT_EQ(AppendTextLine(appender, ""), kIoOk);
  ASSERT_EQ(CloseFile(appender), kIoOk);
  ASSERT_EQ(OpenTextForAppend(name, appender), kIoOk);
  ASSERT_EQ(AppendTextLine(appender, "end"), kIoOk);
  ASSERT_EQ(CloseFile(appender), kIoOk);
  // The byte 0xFE comes through as it is, not turned into UTF-8, and the empty line is a bare CR
  // LF.
  EXPECT_EQ(dir.ReadFile("VLTRAX.LOG"), "\xfe Checking Day...\r\n\r\nend\r\n");
}

}  // namespace
}  // namespace vaultrax::platform
