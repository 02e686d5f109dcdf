#include "platform/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

// Another process that opens path (O_NONBLOCK: failing at once where an
// open would wait), appends "X" when it could open, and then says on a
// pipe what its open found: 0, or the errno value. It keeps the file open
// until told on a second pipe to go when keep_open is set.
class OtherProcess {
 public:
  OtherProcess(const std::string& path, bool nonblocking, bool keep_open) {
    if (::pipe(said_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(said_[1]);
      ::close(go_[0]);
      return;
    }
    ::close(said_[0]);
    ::close(go_[1]);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | (nonblocking ? O_NONBLOCK : 0));
    const int found = descriptor < 0 ? errno : 0;
    if (descriptor >= 0 && ::write(descriptor, "X", 1) != 1) ::_exit(2);
    if (::write(said_[1], &found, sizeof found) != sizeof found) ::_exit(2);
    char go = 0;
    if (keep_open && ::read(go_[0], &go, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  ~OtherProcess() {
    if (pid_ <= 0) return;
    Go();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(said_[0]);
  }
  bool HasSaid() {
    pollfd ready{said_[0], POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  int Found() {
    int found = -1;
    return ::read(said_[0], &found, sizeof found) == sizeof found ? found : -1;
  }
  void Go() {
    if (go_[1] < 0) return;
    ::close(go_[1]);
    go_[1] = -1;
  }

 private:
  pid_t pid_ = -1;
  int said_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("TWSMF.DAT", "GGNN"); }
  void TearDown() override { UseFileChanges(DiskChanges()); }
  std::string Dos() const { return dir_.path() + "\\TWSMF.DAT"; }
  std::string Host() const { return dir_ / "TWSMF.DAT"; }
  ScopedTempDir dir_;
};

// Granted, another program's open waits for its release (the holder
// living through the break notice), and lands after the cut made under it.
TEST_F(LeaseTest, AnOpenByAnotherProgramWaitsForTheRelease) {
  RecordFile file;
  ASSERT_EQ(OpenReadWrite(Dos(), file), kIoOk);
  ASSERT_EQ(HoldAgainstWriters(file), kIoOk);
  ASSERT_EQ(::fcntl(file.handle, F_GETLEASE), F_WRLCK);
  {
    OtherProcess waiting(Host(), false, false);
    // A break in progress, the lease going down to nothing: the other
    // process is in its open.
    while (::fcntl(file.handle, F_GETLEASE) != F_UNLCK) ::usleep(1000);
    EXPECT_FALSE(waiting.HasSaid());
    ASSERT_EQ(TruncateRecordFile(file, 2), kIoOk);
    ASSERT_EQ(ReleaseWriters(file), kIoOk);
    EXPECT_EQ(waiting.Found(), 0);
  }
  EXPECT_EQ(dir_.ReadFile("TWSMF.DAT"), "GGX");
  ASSERT_EQ(HoldAgainstWriters(file), kIoOk);
  {
    OtherProcess at_once(Host(), true, false);
    EXPECT_EQ(at_once.Found(), EWOULDBLOCK);
  }
  EXPECT_EQ(ReleaseWriters(file), kIoOk);
  EXPECT_EQ(CloseFile(file), kIoOk);
}

// Refused while a descriptor of another process is open, the disk's and
// the dry run's answer alike; granted again once it is closed, and the dry
// run holds nothing after its answer.
TEST_F(LeaseTest, RefusedWhileAnotherProgramHasTheFileOpen) {
  std::unique_ptr<FileChanges> overlay = MakeOverlayChanges();
  for (FileChanges* changes : {&DiskChanges(), overlay.get()}) {
    UseFileChanges(*changes);
    RecordFile file;
    ASSERT_EQ(OpenReadWrite(Dos(), file), kIoOk);
    {
      OtherProcess holder(Host(), false, true);
      ASSERT_EQ(holder.Found(), 0);
      EXPECT_EQ(HoldAgainstWriters(file), kSharingViolation);
    }
    ASSERT_EQ(HoldAgainstWriters(file), kIoOk);
    if (changes == overlay.get()) {
      OtherProcess at_once(Host(), true, false);
      EXPECT_EQ(at_once.Found(), 0);
    }
    EXPECT_EQ(ReleaseWriters(file), kIoOk);
    EXPECT_EQ(CloseFile(file), kIoOk);
  }
}

}  // namespace
}  // namespace vaultrax::platform
