/*
 * Runs file operations through an overlay installed with UseFileChanges and checks that callers
 * see the changes while the disk stays as it was. The fixture's tests install the overlay in the
 * test process itself and compare what is read back with expected text or a string model. The
 * table-driven test prepares two equal directories for a case, runs one step in a forked child
 * against the disk and again in another child against the overlay, then compares the two exit
 * codes. It also takes a listing of the overlay's directory before and after, so a stray write,
 * creation or removal shows up.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/file_changes.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Makes the overlay the run's file changes for one test, and the disk again after it.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override { UseFileChanges(*overlay_); }
  // Runs before the fixture's members are destroyed, so the overlay is out of use by the time
  // overlay_ frees it.
  void TearDown() override { UseFileChanges(DiskChanges()); }
  std::string Dos(const std::string& name) const { return dir_.path() + "\\" + name; }
  // Reads the whole file through the interface under test and leaves the position at its end, so a
  // caller that needs another position must seek again. The checks are EXPECT because the ASSERT
  // macros need a function returning void.
  std::string Seen(RecordFile& file) {
    std::uint64_t length = 0;
    EXPECT_EQ(QueryLength(file, length), kIoOk);
    std::vector<std::uint8_t> bytes(length);
    EXPECT_EQ(SeekTo(file, 0), kIoOk);
    EXPECT_EQ(ReadExact(file, bytes), kIoOk);
    return Text(bytes);
  }

  ScopedTempDir dir_;
  std::unique_ptr<FileChanges> overlay_ = MakeOverlayChanges();
};

// Random writes, appends and cuts over a file of the disk read back as a
// plain string that took the same steps would read, runs of bytes split,
// joined and cut at every kind of edge; the disk keeps its bytes.
TEST_F(OverlayTest, ReadsBackEveryChangeAsTheFileWouldHoldIt) {
  // The fixed seed repeats the same steps on each run, so a failure reported with its step number
  // can be reproduced.
  std::mt19937 random(7);
  std::string base(300000, '\0');
  for (char& c : base) c = static_cast<char>('a' + random() % 26);
  dir_.WriteFile("TWSMF.DAT", base);
  RecordFile file;
  ASSERT_EQ(OpenReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  std::string model = base;
  for (int step = 0; step < 3000; ++step) {
    // Half of the steps overwrite at an offset, three in ten append and two in ten change the
    // length. Lower-case letters come from the base, capitals from overwrites and digits from
    // appends, so a mismatch hints at which kind of step left the wrong bytes.
    const int kind = static_cast<int>(random() % 10);
    if (kind < 5) {
      // The offset may lie up to 1999 bytes beyond the end; the gap must then read as zeros, which
      // is what the resize of the model below produces.
      const std::size_t at = random() % (model.size() + 2000);
      // About one write in four may be as long as 70000 bytes, enough to cover many earlier
      // changes at once; the others stay within 300 and tend to split them.
      std::string bytes(1 + random() % (random() % 4 == 0 ? 70000 : 300), static_cast<char>('A' + step % 26));
      ASSERT_EQ(SeekTo(file, at), kIoOk);
      ASSERT_EQ(AppendExact(file, Bytes(bytes), true), kIoOk);
      if (model.size() < at) model.resize(at, '\0');
      // The count is capped at what the model holds after the offset. With 100 bytes, an offset of
      // 90 and 30 new bytes, 10 are replaced by 30 and the model grows to 120.
      model.replace(at, std::min(bytes.size(), model.size() - at), bytes);
    } else if (kind < 8) {
      const std::string bytes(1 + random() % 400, static_cast<char>('0' + step % 10));
      ASSERT_EQ(AppendExact(file, Bytes(bytes), false), kIoOk);
      model += bytes;
    } else {
      // The new length may exceed the current one by up to 4999, so this step also covers growth
      // filled with zeros. The added 5000 keeps the divisor above zero when the model is empty.
      const std::size_t length = random() % (model.size() + 5000);
      ASSERT_EQ(TruncateRecordFile(file, length), kIoOk);
      model.resize(length, '\0');
    }
    // Comparing the whole file is costly, so it happens every hundredth step and after each of the
    // last nine, 2991 to 2999.
    if (step % 100 == 0 || step > 2990) {
      ASSERT_EQ(Seen(file), model) << "step " << step;
    }
  }
  // A piece at an offset, as a record read takes it.
  std::vector<std::uint8_t> piece(1000);
  // A third of the way in, 1000 bytes fit only if the model has at least 1500 left: at exactly
  // 1500 the piece runs from 500 to the end.
  ASSERT_EQ(SeekTo(file, model.size() / 3), kIoOk);
  ASSERT_EQ(ReadExact(file, piece), kIoOk);
  EXPECT_EQ(Text(piece), model.substr(model.size() / 3, 1000));
  // Only ten bytes remain for a piece of 1000, and a partial read must come back as an error, not
  // as success.
  ASSERT_EQ(SeekTo(file, model.size() - 10), kIoOk);
  EXPECT_EQ(ReadExact(file, piece), kDiskReadError);
  ASSERT_EQ(CloseFile(file), kIoOk);
  EXPECT_EQ(dir_.ReadFile("TWSMF.DAT"), base);
}

// A file's changes outlive its descriptor and are seen under every name of
// it; files made, published and removed exist for the run alone.
TEST_F(OverlayTest, EveryLaterReadOfTheRunSeesItsChangesAndTheDiskNone) {
  dir_.WriteFile("TWUSER.DAT", std::string(20, 'u'));
  // Two names for one file: the change made through TWUSER.DAT must show when reading OTHER.DAT,
  // so changes have to follow the file and not the name it was opened by.
  std::filesystem::create_hard_link(dir_ / "TWUSER.DAT", dir_ / "OTHER.DAT");
  const auto before = std::filesystem::last_write_time(dir_ / "TWUSER.DAT");
  RecordFile file;
  ASSERT_EQ(OpenReadWrite(Dos("TWUSER.DAT"), file), kIoOk);
  ASSERT_EQ(SeekTo(file, 4), kIoOk);
  ASSERT_EQ(WriteExact(file, Bytes("NEW")), kIoOk);
  ASSERT_EQ(CloseFile(file), kIoOk);
  std::vector<std::uint8_t> whole;
  ASSERT_EQ(ReadWholeFile(Dos("OTHER.DAT"), 100, whole), kIoOk);
  EXPECT_EQ(Text(whole), "uuuuNEWuuuuuuuuuuuuu");
  // The file holds 20 bytes, so a limit of 19 must refuse it; the size check has to work on
  // overlaid content as well.
  EXPECT_EQ(ReadWholeFile(Dos("OTHER.DAT"), 19, whole), kDiskReadError);

  ASSERT_EQ(CreateReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  ASSERT_EQ(AppendExact(file, Bytes("message"), false), kIoOk);
  ASSERT_EQ(CloseFile(file), kIoOk);
  ASSERT_EQ(OpenReadWriteAppending(Dos("TWSMF.DAT"), file), kIoOk);
  EXPECT_EQ(Seen(file), "message");
  ASSERT_EQ(CloseFile(file), kIoOk);

  const std::vector<std::uint8_t> first = Bytes("jour");
  const std::vector<std::uint8_t> second = Bytes("nal");
  const std::span<const std::uint8_t> pieces[] = {first, second};
  ASSERT_EQ(PublishFile(Dos("VLTRAX.JN_"), Dos("VLTRAX.JNL"), pieces), kIoOk);
  ASSERT_EQ(ReadWholeFile(Dos("VLTRAX.JNL"), 100, whole), kIoOk);
  EXPECT_EQ(Text(whole), "journal");
  // Publishing moves the content to the final name, so the temporary name must be gone afterwards.
  EXPECT_EQ(ReadWholeFile(Dos("VLTRAX.JN_"), 100, whole), kFileNotFound);
  ASSERT_EQ(RemoveFileDurably(Dos("VLTRAX.JNL")), kIoOk);
  EXPECT_EQ(ReadWholeFile(Dos("VLTRAX.JNL"), 100, whole), kFileNotFound);
  EXPECT_EQ(RemoveFileDurably(Dos("VLTRAX.JNL")), kFileNotFound);
  // OTHER.DAT exists on the disk, unlike the journal, so the overlay has to hide a real file here;
  // the listing below shows that it is still there.
  ASSERT_EQ(RemoveFileDurably(Dos("OTHER.DAT")), kIoOk);
  EXPECT_EQ(OpenReadWrite(Dos("OTHER.DAT"), file), kFileNotFound);
  // A missing directory on the path has its own code, distinct from a missing file in a directory
  // that exists.
  EXPECT_EQ(ReadWholeFile(Dos("GONE\\X.DAT"), 100, whole), kPathNotFound);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OTHER.DAT", "TWUSER.DAT"}));
  EXPECT_EQ(dir_.ReadFile("TWUSER.DAT"), std::string(20, 'u'));
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "TWUSER.DAT"), before);
}

// One step on the disk and in the overlay, each on its own copy of a game
// directory, by a process that may run as another user under a file-size
// limit: both give the same answer, and the overlay's copy is untouched.
struct Step {
  const char* title;
  std::function<void(const ScopedTempDir& dir)> prepare;
  // The result becomes the child's exit status, which carries only eight bits, so a step must
  // return a value from 0 to 255. 254 already stands for a failed change of user.
  std::function<int(const std::string& directory)> step;
  bool as_nobody = false;
  rlim_t size_limit = RLIM_INFINITY;
};

// Forking confines the change of user, the size limit and the choice of FileChanges to the child,
// none of which the parent could simply undo after giving up root. What the step records in the
// overlay also stays in the child's copy of memory. The child leaves by _exit so that it doesn't
// run the test program's exit handlers or flush its buffers a second time.
int InChild(const Step& c, const std::string& directory, FileChanges& changes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because once the user is no longer root the process may not change its
    // group.
    if (c.as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(254);
    // A write past the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write fail with EFBIG, so the step can return a code to compare.
    if (c.size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.size_limit, c.size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    UseFileChanges(changes);
    ::_exit(c.step(directory));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Describes each entry by relative path, size, the nanoseconds of its modification time and, for
// regular files, the content. The time exposes a rewrite with identical bytes; lstat describes a
// link itself and not its target.
std::string Listing(const std::string& directory) {
  std::string listing;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    listing += path.string().substr(directory.size()) + " " + std::to_string(status.st_size) + " " +
               std::to_string(status.st_mtim.tv_nsec) + "\n";
    // Opening a FIFO for reading would block until a writer came, so only regular files are read.
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      listing += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
  }
  return listing;
}

int OpenStep(const std::string& directory, const char* name, int (*open)(const std::string&, RecordFile&)) {
  RecordFile file;
  return open(directory + "\\" + name, file);
}

// Under a limit of 4000, offset 1000 with 100 bytes fits, 3990 leaves room for only 10 of the 100,
// and 5000 starts beyond it.
int WriteStep(const std::string& directory, std::uint64_t offset, std::size_t size) {
  RecordFile file;
  const int code = OpenReadWrite(directory + "\\TWUSER.DAT", file);
  if (code != kIoOk) return code;
  const std::vector<std::uint8_t> bytes(size, 'w');
  SeekTo(file, offset);
  return WriteExact(file, bytes);
}

TEST(OverlayCheckTest, EachStepFindsWhatTheRealStepWouldFind) {
  const bool root = ::geteuid() == 0;
  const auto game = [](const ScopedTempDir& dir) {
    dir.WriteFile("TWUSER.DAT", std::string(3000, 'p'));
    dir.WriteFile("VLTRAX.LOG", "old\r\n");
  };
  const auto owned_by_nobody = [game](const ScopedTempDir& dir) {
    game(dir);
    // The empty name stands for the directory itself, which the step's user must own to create or
    // remove entries. Giving files away takes root, so the cases built on this are marked
    // as_nobody.
    for (const char* name : {"", "/TWUSER.DAT", "/VLTRAX.LOG"}) {
      EXPECT_EQ(::chown((dir.path() + name).c_str(), 65534, 65534), 0);
    }
  };
  const auto read_only_file = [game](const ScopedTempDir& dir) {
    game(dir);
    ::chmod(dir.Host("TWUSER.DAT").c_str(), 0444);
    ::chmod(dir.Host("VLTRAX.LOG").c_str(), 0444);
  };
  const auto read_only_directory = [owned_by_nobody](const ScopedTempDir& dir) {
    owned_by_nobody(dir);
    ::chmod(dir.path().c_str(), 0555);
  };
  const auto write_only_log = [owned_by_nobody](const ScopedTempDir& dir) {
    owned_by_nobody(dir);
    ::chmod(dir.Host("VLTRAX.LOG").c_str(), 0200);
  };
  // Such a file can be opened for writing only with O_APPEND, so the two kinds of open are
  // expected to differ. The preview has to notice the attribute, since the permission bits don't
  // show it.
  const auto append_only = [game](const ScopedTempDir& dir) {
    game(dir);
    const int descriptor = ::open(dir.Host("TWUSER.DAT").c_str(), O_RDONLY);
    int attributes = FS_APPEND_FL;
    ::ioctl(descriptor, FS_IOC_SETFLAGS, &attributes);
    ::close(descriptor);
  };
  const auto log_step = [](const std::string& directory) {
    RecordFile file;
    int code = OpenTextForAppend(directory + "\\VLTRAX.LOG", file);
    // Only a missing file leads to a create; any other failure of the open is the step's result.
    if (code == kFileNotFound) code = CreateTextForAppend(directory + "\\VLTRAX.LOG", file);
    return code != kIoOk ? code : AppendTextLine(file, "line");
  };
  const auto create_step = [](const std::string& directory) {
    RecordFile file;
    const int code = CreateReadWriteAppending(directory + "\\TWSMF.DAT", file);
    return code != kIoOk ? code : AppendExact(file, std::vector<std::uint8_t>(186, 'm'), false);
  };
  const auto publish_step = [](const std::string& directory) {
    // 6000 bytes, so the same step also serves the case with a file-size limit of 4000.
    const std::vector<std::uint8_t> journal(6000, 'j');
    const std::span<const std::uint8_t> pieces[] = {journal};
    return PublishFile(directory + "\\VLTRAX.JN_", directory + "\\VLTRAX.JNL", pieces);
  };
  const auto remove_step = [](const std::string& directory) { return RemoveFileDurably(directory + "\\VLTRAX.LOG"); };
  const auto reserve_step = [](const std::string& directory) {
    RecordFile file;
    const int code = OpenReadWriteAppending(directory + "\\TWUSER.DAT", file);
    return code != kIoOk ? code : ReserveSpace(file, 3000, 10000);
  };
  // TWSMF.DAT is the name create_step creates, here a link whose target doesn't exist yet, so the
  // outcome depends on the directory the link leads to. The target is built from dir, which keeps
  // each copy's link inside that copy.
  const auto link_to = [game](std::string target) {
    return [game, target](const ScopedTempDir& dir) {
      game(dir);
      std::filesystem::create_symlink(dir / target, dir / "TWSMF.DAT");
    };
  };
  // Entries may be added to such a directory but not removed or renamed, so a publish can create
  // its temporary file and still fail at the rename.
  const auto append_only_directory = [game](const ScopedTempDir& dir) {
    game(dir);
    const int descriptor = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    int attributes = FS_APPEND_FL;
    ::ioctl(descriptor, FS_IOC_SETFLAGS, &attributes);
    ::close(descriptor);
  };
  // A directory like /tmp: the step's user's files, and name a third user's.
  const auto sticky_with = [owned_by_nobody](uid_t owner, std::string name, mode_t mode) {
    return [owned_by_nobody, owner, name, mode](const ScopedTempDir& dir) {
      owned_by_nobody(dir);
      dir.WriteFile(name, "someone's\n");
      EXPECT_EQ(::chown(dir.Host(name).c_str(), owner, owner), 0);
      EXPECT_EQ(::chmod(dir.Host(name).c_str(), mode), 0);
      // The directory goes to root because under the sticky bit its owner could remove anyone's
      // files; the step's user must have to rely on owning the file alone.
      EXPECT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
      EXPECT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    };
  };
  const Step cases[] = {
      {"open read-write", game, [](auto d) { return OpenStep(d, "TWUSER.DAT", OpenReadWrite); }},
      {"open a missing file", game, [](auto d) { return OpenStep(d, "ALIENS.DAT", OpenReadWrite); }},
      {"open in a missing directory", game, [](auto d) { return OpenStep(d, "GONE\\ALIENS.DAT", OpenReadWrite); }},
      {"open a directory", [](const ScopedTempDir& d) { d.MakeDirectory("ALIENS.DAT"); },
       [](auto d) { return OpenStep(d, "ALIENS.DAT", OpenReadWrite); }},
      {"open a FIFO", [](const ScopedTempDir& d) { ::mkfifo(d.Host("ALIENS.DAT").c_str(), 0666); },
       [](auto d) { return OpenStep(d, "ALIENS.DAT", OpenReadWrite); }},
      {"open another user's file", read_only_file, [](auto d) { return OpenStep(d, "TWUSER.DAT", OpenReadWrite); },
       true},
      {"append to another user's log", read_only_file, log_step, true},
      {"append to a write-only log", write_only_log, log_step, true},
      {"create in a read-only directory", read_only_directory, create_step, true},
      {"create the log in a read-only directory",
       [read_only_directory](const ScopedTempDir& d) {
         // Without the log, the step passes from the failed open to the create, which the
         // read-only directory then refuses.
         read_only_directory(d);
         ::chmod(d.path().c_str(), 0755);
         std::filesystem::remove(d / "VLTRAX.LOG");
         ::chmod(d.path().c_str(), 0555);
       },
       log_step, true},
      {"publish in a read-only directory", read_only_directory, publish_step, true},
      {"remove in a read-only directory", read_only_directory, remove_step, true},
      {"publish and remove", owned_by_nobody, [&](auto d) { return publish_step(d) + remove_step(d); }, true},
      {"write inside the size limit", game, [](auto d) { return WriteStep(d, 1000, 100); }, false, 4000},
      {"write across the size limit", game, [](auto d) { return WriteStep(d, 3990, 100); }, false, 4000},
      {"write beyond the size limit", game, [](auto d) { return WriteStep(d, 5000, 100); }, false, 4000},
      {"publish beyond the size limit", game, publish_step, false, 4000},
      {"reserve beyond the size limit", game, reserve_step, false, 4000},
      {"read past the end", game,
       [](auto d) {
         RecordFile file;
         OpenReadWrite(d + "\\TWUSER.DAT", file);
         // From offset 2000 only 1000 of the 3000 bytes are left, too few for a record of 1426.
         std::vector<std::uint8_t> record(1426);
         SeekTo(file, 2000);
         return ReadExact(file, record);
       }},
      {"open an append-only file read-write", append_only,
       [](auto d) { return OpenStep(d, "TWUSER.DAT", OpenReadWrite); }},
      {"open an append-only file for appending", append_only,
       [](auto d) { return OpenStep(d, "TWUSER.DAT", OpenReadWriteAppending); }},
      {"create through a link into a missing directory", link_to("GONE/TWSMF.DAT"), create_step},
      {"create through a link into the directory", link_to("ELSEWHERE.DAT"), create_step},
      {"create through a link into a read-only directory",
       [owned_by_nobody, link_to](const ScopedTempDir& d) {
         owned_by_nobody(d);
         // Made after the ownership change, RO stays root's, while the directory holding the link
         // belongs to the step's user.
         d.MakeDirectory("RO");
         link_to("RO/TWSMF.DAT")(d);
       },
       create_step, true},
      {"publish over a directory", [](const ScopedTempDir& d) { d.MakeDirectory("VLTRAX.JN_"); }, publish_step},
      {"publish over a link", [](const ScopedTempDir& d) {
         std::filesystem::create_symlink(d / "ELSEWHERE.DAT", d / "VLTRAX.JN_");
       }, publish_step},
      {"publish onto a directory", [](const ScopedTempDir& d) { d.MakeDirectory("VLTRAX.JNL/x"); }, publish_step},
      {"remove a directory", [](const ScopedTempDir& d) { d.MakeDirectory("VLTRAX.LOG"); }, remove_step},
      {"publish in an append-only directory", append_only_directory, publish_step},
      {"remove in an append-only directory", append_only_directory, remove_step},
      {"under the sticky bit, remove another user's file", sticky_with(1000, "VLTRAX.LOG", 0666), remove_step, true},
      {"under the sticky bit, remove one's own", sticky_with(65534, "VLTRAX.LOG", 0644), remove_step, true},
      {"under the sticky bit, publish over another user's file", sticky_with(1000, "VLTRAX.JNL", 0666), publish_step,
       true},
      {"under the sticky bit, publish through another user's temporary file", sticky_with(1000, "VLTRAX.JN_", 0666),
       publish_step, true},
  };
  std::string skipped;
  for (const Step& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.as_nobody && !root) {
      skipped += std::string(c.title) + "; ";
      continue;
    }
    ScopedTempDir on_disk;
    ScopedTempDir in_overlay;
    ::chmod(on_disk.path().c_str(), 0755);
    ::chmod(in_overlay.path().c_str(), 0755);
    // Preparation comes after the chmod calls above, since it may set a stricter mode that they
    // would otherwise undo.
    c.prepare(on_disk);
    c.prepare(in_overlay);
    const std::string before = Listing(in_overlay.path());
    // A new overlay for each case, so no case sees what another changed.
    const auto overlay = MakeOverlayChanges();
    const int real = InChild(c, on_disk.path(), DiskChanges());
    const int previewed = InChild(c, in_overlay.path(), *overlay);
    EXPECT_EQ(previewed, real);
    // Only the overlay's copy is compared; the disk's copy is meant to change.
    EXPECT_EQ(Listing(in_overlay.path()), before);
    // Append-only attributes and read-only modes would keep the temporary directories from being
    // deleted, even by root in the case of the attributes, so both are cleared before the
    // directories go out of scope.
    for (ScopedTempDir* dir : {&on_disk, &in_overlay}) {
      ::chmod(dir->path().c_str(), 0755);
      for (const std::string& path : {dir->Host("TWUSER.DAT"), dir->path()}) {
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        int attributes = 0;
        if (descriptor >= 0) ::ioctl(descriptor, FS_IOC_SETFLAGS, &attributes);
        if (descriptor >= 0) ::close(descriptor);
      }
    }
  }
  // Names the cases that were left out, so a passing run without root isn't taken for full
  // coverage.
  if (!skipped.empty()) std::cout << "[ SKIPPED  ] not root, so no other user: " << skipped << "\n";
}

}  // namespace
}  // namespace vaultrax::platform
