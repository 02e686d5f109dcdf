#include "platform/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

// Standard error sent to a file for the test's diagnostics, and JOURNAL_STREAM
// set to that file's device and inode, or to another text.
class DiagnosticsToAFile {
 public:
  explicit DiagnosticsToAFile(const ScopedTempDir& dir) : dir_(dir), path_(dir / "stderr") {
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    struct stat status {};
    ::fstat(STDERR_FILENO, &status);
    journal_stream_ = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  ~DiagnosticsToAFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::unsetenv("JOURNAL_STREAM");
  }
  const std::string& journal_stream() const { return journal_stream_; }
  std::string Written() const { return dir_.ReadFile("stderr"); }

 private:
  const ScopedTempDir& dir_;
  std::string path_;
  int saved_ = -1;
  std::string journal_stream_;
};

TEST(DiagnoseTest, ToTheJournalEachLineStartsWithItsPriority) {
  ScopedTempDir dir;
  std::string written;
  {
    DiagnosticsToAFile to_file(dir);
    ::setenv("JOURNAL_STREAM", to_file.journal_stream().c_str(), 1);
    EXPECT_TRUE(StandardErrorIsJournal());
    Diagnose(Severity::kError, "/srv/bbs/g/TWUSER.DAT: Permission denied");
    Diagnose(Severity::kWarning, "a name with a line end\nin it");
    Diagnose(Severity::kError, "Console output failed (error 101).");
    // The stream systemd named is not the one the run writes to any more.
    ::setenv("JOURNAL_STREAM", (to_file.journal_stream() + "0").c_str(), 1);
    Diagnose(Severity::kWarning, "plain");
    written = to_file.Written();
  }
  EXPECT_EQ(written,
            "<3>vaultrax: /srv/bbs/g/TWUSER.DAT: Permission denied\n"
            "<4>vaultrax: a name with a line end?in it\n"
            "<3>vaultrax: Console output failed (error 101).\n"
            "vaultrax: plain\n");
}

}  // namespace
}  // namespace vaultrax::platform
