#include "gamedata/io_error.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

std::string Report(std::string_view context, bool& failed) {
  testing::internal::CaptureStdout();
  failed = ReportIoError(context);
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
  EXPECT_EQ(Report("again", failed), "");
  EXPECT_FALSE(failed);
}

TEST(IoErrorTest, SuccessKeepsAndFailureReplacesThePendingCode) {
  NoteIoResult(100);
  NoteIoResult(0);
  bool failed = false;
  EXPECT_EQ(Report("x", failed), "**ERROR** Disk read error - \n  x.\n");
  NoteIoResult(100);
  NoteIoResult(101);
  EXPECT_EQ(Report("x", failed), "**ERROR** Disk write error - \n  x.\n");
}

TEST(IoErrorTest, CodesWithoutARowShowTheContextAlone) {
  for (int code : {153, 155, 7, 999}) {
    NoteIoResult(code);
    bool failed = false;
    EXPECT_EQ(Report("CLOSING TWSMF.DAT", failed), "  CLOSING TWSMF.DAT.\n") << code;
    EXPECT_TRUE(failed);
  }
}

TEST(IoErrorTest, MessageTable) {
  int rows = 0;
  for (int code = 0; code < 256; ++code) {
    const std::string_view text = IoErrorMessage(code);
    if (text.empty()) continue;
    ++rows;
    EXPECT_EQ(text.substr(0, 10), "**ERROR** ");
    if (code == 1) {
      EXPECT_EQ(text, "**ERROR** Invalid function number -");
    } else {
      EXPECT_EQ(text.substr(text.size() - 3), " - ") << code;
    }
  }
  EXPECT_EQ(rows, 46);
  EXPECT_EQ(IoErrorMessage(5), "**ERROR** File access denied - ");
  EXPECT_EQ(IoErrorMessage(205), "**ERROR** Floating point overflow - ");
}

TEST(IoErrorTest, LongContextIsPrintedWhole) {
  const std::string context(255, 'c');
  NoteIoResult(5);
  bool failed = false;
  EXPECT_EQ(Report(context, failed), "**ERROR** File access denied - \n  " + context + ".\n");
}

}  // namespace
}  // namespace vaultrax
