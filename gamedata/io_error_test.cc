/*
 * Checks through captured output that a noted code is reported with its context exactly once, and
 * that the message table holds the expected rows and no others. The pending code is shared by the
 * whole process, so each test that notes a code also takes it before it ends; one left behind
 * would turn up in the next test. Report wraps the call and also requires standard error to stay
 * empty. One test goes through a real failing open and compares both streams itself.
 */
#include "gamedata/io_error.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "platform/file.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax {
namespace {

// The console's report; a code noted without a platform step behind it
// has no cause to tell on standard error.
std::string Report(std::string_view context, bool& failed) {
  // Both captures start before the call, because the report is written during it; reading them
  // back ends them, so Report can be called again in the same test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  failed = ReportIoError(context);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return testing::internal::GetCapturedStdout();
}

TEST(IoErrorTest, NothingPendingPrintsNothing) {
  bool failed = true;
  EXPECT_EQ(Report("OPENING ALIENS.DAT", failed), "");
  EXPECT_FALSE(failed);
}

TEST(IoErrorTest, ReportsTheMessageAndTheContextOnce) {
  NoteIoResult(2);
  bool failed = false;
  EXPECT_EQ(Report("OPENING C:\\TW\\ALIENS.DAT", failed),
            "**ERROR** File not found - \n  OPENING C:\\TW\\ALIENS.DAT.\n");
  EXPECT_TRUE(failed);
  // The first report cleared the code, so the second context is not printed.
  EXPECT_EQ(Report("again", failed), "");
  EXPECT_FALSE(failed);
}

TEST(IoErrorTest, SuccessKeepsAndFailureReplacesThePendingCode) {
  // The 0 is a success and leaves 100 pending; of 100 followed by 101, only the later code is
  // reported.
  NoteIoResult(100);
  NoteIoResult(0);
  bool failed = false;
  EXPECT_EQ(Report("x", failed), "**ERROR** Disk read error - \n  x.\n");
  NoteIoResult(100);
  NoteIoResult(101);
  EXPECT_EQ(Report("x", failed), "**ERROR** Disk write error - \n  x.\n");
}

TEST(IoErrorTest, CodesWithoutARowShowTheContextAlone) {
  // 153 and 155 fall in gaps between table rows, 7 lies between 6 and 12, and 999 is past the last
  // row. The call still returns true: failure depends on the code being pending, not on its having
  // a text.
  for (int code : {153, 155, 7, 999}) {
    NoteIoResult(code);
    bool failed = false;
    EXPECT_EQ(Report("CLOSING TWSMF.DAT", failed), "  CLOSING TWSMF.DAT.\n") << code;
    EXPECT_TRUE(failed);
  }
}

TEST(IoErrorTest, MessageTableWhole) {
  // Texts are compared exactly: code 1 has no blank after its dash, while the other rows do.
  const std::map<int, std::string_view> expected = {
      {1, "**ERROR** Invalid function number -"},
      {2, "**ERROR** File not found - "},
      {3, "**ERROR** Path not found - "},
      {4, "**ERROR** Too many open files - "},
      {5, "**ERROR** File access denied - "},
      {6, "**ERROR** Invalid file handle - "},
      {12, "**ERROR** Invalid file access code - "},
      {15, "**ERROR** Invalid drive number - "},
      {16, "**ERROR** Cannot remove current directory - "},
      {17, "**ERROR** Cannot rename across drives - "},
      {18, "**ERROR** No more files - "},
      {100, "**ERROR** Disk read error - "},
      {101, "**ERROR** Disk write error - "},
      {102, "**ERROR** File not assigned - "},
      {103, "**ERROR** File not open - "},
      {104, "**ERROR** File not open for input - "},
      {105, "**ERROR** File not open for output - "},
      {106, "**ERROR** Invalid numeric format - "},
      {150, "**ERROR** Disk is write-protected - "},
      {151, "**ERROR** Bad drive request struct length - "},
      {152, "**ERROR** Drive not ready - "},
      {154, "**ERROR** CRC error in data - "},
      {156, "**ERROR** Disk seek error - "},
      {157, "**ERROR** Unknown media type - "},
      {158, "**ERROR** Sector Not Found - "},
      {159, "**ERROR** Printer out of paper - "},
      {160, "**ERROR** Device write fault - "},
      {161, "**ERROR** Device read fault - "},
      {162, "**ERROR** Hardware failure - "},
      {200, "**ERROR** Division by zero - "},
      {201, "**ERROR** Range check error - "},
      {202, "**ERROR** Stack overflow error - "},
      {203, "**ERROR** Heap overflow error - "},
      {204, "**ERROR** Invalid pointer operation - "},
      {205, "**ERROR** Floating point overflow - "},
      {206, "**ERROR** Floating point underflow - "},
      {207, "**ERROR** Invalid floating point operation - "},
      {208, "**ERROR** Overlay manager not installed - "},
      {209, "**ERROR** Overlay file read error - "},
      {210, "**ERROR** Object not initialized - "},
      {211, "**ERROR** Call to abstract method - "},
      {212, "**ERROR** Stream registration error - "},
      {213, "**ERROR** Collection index out of range - "},
      {214, "**ERROR** Collection overflow error - "},
      {215, "**ERROR** Arithmetic overflow error - "},
      {216, "**ERROR** General Protection fault - "},
  };
  // Covers 0 to 65,535, so a code that is not in the map, 0 included, must give an empty view.
  for (int code = 0; code < 0x10000; ++code) {
    const auto row = expected.find(code);
    EXPECT_EQ(IoErrorMessage(code), row == expected.end() ? std::string_view{} : row->second) << code;
  }
}

// The step's own file on the host and the system's reason, beside the
// console's two lines, which stay as they are; the code the caller notes
// itself borrows no cause.
TEST(IoErrorTest, AFailedPlatformStepIsNamedOnStandardError) {
  platform::ScopedTempDir dir;
  // The directory NOPE is never created, so the open fails with 3, path not found, rather than 2.
  const std::string dos_name = dir.path() + "\\NOPE\\ALIENS.DAT";
  platform::RecordFile file;
  NoteIoResult(platform::OpenReadWrite(dos_name, file));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ReportIoError("OPENING " + dos_name));
  // The name's backslashes come out as slashes on standard error, while the console keeps the name
  // as given.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vaultrax: " + dir.path() + "/NOPE/ALIENS.DAT: No such file or directory\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "**ERROR** Path not found - \n  OPENING " + dos_name + ".\n");

  // A failure the caller passes over, then one it found for itself.
  EXPECT_EQ(platform::OpenReadWrite(dos_name, file), 3);
  // The 3 above was returned but not noted. Report's check for an empty standard error proves that
  // its cause is not attached to this 5.
  NoteIoResult(5);
  bool failed = false;
  EXPECT_EQ(Report("OPENING X", failed), "**ERROR** File access denied - \n  OPENING X.\n");
}

TEST(IoErrorTest, LongContextIsPrintedWhole) {
  // Only the two blanks and the full stop are added; nothing is cut or wrapped.
  const std::string context(255, 'c');
  NoteIoResult(5);
  bool failed = false;
  EXPECT_EQ(Report(context, failed), "**ERROR** File access denied - \n  " + context + ".\n");
}

}  // namespace
}  // namespace vaultrax
