/*
 * Replaces real files in a temporary directory and looks at what is left: contents, mode, inode
 * and directory entries. The parameterized tests run once for each choice of temporary file, since
 * both routes must give the same outcome. The hard-link test and the name test stand apart, as
 * neither depends on that choice.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {

// Test names show the route, not the enum's bytes.
void PrintTo(TemporaryFile temporary, std::ostream* out) {
  *out << (temporary == TemporaryFile::kNamedOnly ? "Named" : "UnnamedFirst");
}

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ReplaceFileTest : public ::testing::TestWithParam<TemporaryFile> {
 protected:
  void SetUp() override { dir_.MakeDirectory("tw"); }
  // The name is given in DOS capitals while the tests create tw/twcfig.dat, so each call also
  // relies on the name being resolved to the entry on disk. The temporary's base is then
  // twcfig.dat, in small letters.
  int Replace(const std::string& text) { return ReplaceFileContentsWith(dir_.path() + "\\TW\\TWCFIG.DAT", Bytes(text), GetParam()); }
  ScopedTempDir dir_;
};

TEST_P(ReplaceFileTest, TakesAwayLeftoversOfItsOwnPatternOnly) {
  dir_.WriteFile("tw/twcfig.dat", "old");
  ASSERT_EQ(::chmod(dir_.Host("tw/twcfig.dat").c_str(), 0640), 0);
  dir_.WriteFile("tw/.twcfig.dat.Ab12Cd", "left by a killed run");
  dir_.WriteFile("tw/.twcfig.dat.Ab12C", "five characters: not the pattern");
  dir_.WriteFile("tw/.TWUSER.DAT.Ab12Cd", "another file's");
  // This name fits the pattern but belongs to a directory, which the clean-up must pass over
  // because it removes regular files only.
  dir_.MakeDirectory("tw/.twcfig.dat.Dir123");
  ASSERT_EQ(Replace("new"), kIoOk);
  EXPECT_EQ(dir_.ReadFile("tw/twcfig.dat"), "new");
  struct stat status {};
  ASSERT_EQ(::stat(dir_.Host("tw/twcfig.dat").c_str(), &status), 0);
  // The new file starts with the temporary's own mode; 0640 shows that the old file's mode was
  // carried over.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Byte order puts the dot names first and capitals before small letters. Only the Ab12Cd
  // leftover of twcfig.dat is gone.
  EXPECT_EQ(EntriesOf(dir_.Host("tw")),
            (std::vector<std::string>{".TWUSER.DAT.Ab12Cd", ".twcfig.dat.Ab12C", ".twcfig.dat.Dir123", "twcfig.dat"}));
}

TEST_P(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  dir_.WriteFile("tw/twcfig.dat", "old");
  // The limit of 4 bytes stops the 16-byte text partway. With SIGXFSZ ignored the write fails with
  // an error instead of killing the process, and Replace's code becomes the exit code. The child
  // keeps the limit away from the other tests.
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::exit(Replace("longer than four"));
      },
      ::testing::ExitedWithCode(kDiskWriteError), "");
  EXPECT_EQ(dir_.ReadFile("tw/twcfig.dat"), "old");
  EXPECT_EQ(EntriesOf(dir_.Host("tw")), std::vector<std::string>{"twcfig.dat"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, ReplaceFileTest,
                         ::testing::Values(TemporaryFile::kUnnamedFirst, TemporaryFile::kNamedOnly),
                         [](const ::testing::TestParamInfo<TemporaryFile>& info) {
                           return info.param == TemporaryFile::kNamedOnly ? "Named" : "UnnamedFirst";
                         });

// In place whatever the temporary, and cut to the new length.
TEST(ReplaceInPlaceTest, AHardLinkedFileIsRewrittenInPlace) {
  ScopedTempDir dir_;
  dir_.MakeDirectory("tw");
  // Longer than the new text on purpose: without the cut to 3 bytes, 397 old ones would stay
  // behind "new".
  dir_.WriteFile("tw/twcfig.dat", std::string(400, 'o'));
  ASSERT_EQ(::link(dir_.Host("tw/twcfig.dat").c_str(), dir_.Host("other.dat").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(dir_.Host("tw/twcfig.dat").c_str(), &before), 0);
  ASSERT_EQ(ReplaceFileContentsWith(dir_.path() + "\\TW\\TWCFIG.DAT", Bytes("new"), TemporaryFile::kNamedOnly), kIoOk);
  struct stat after {};
  ASSERT_EQ(::stat(dir_.Host("tw/twcfig.dat").c_str(), &after), 0);
  // The same inode means no rename took place, so the other name still leads to this file and
  // shows the new text.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir_.ReadFile("other.dat"), "new");
  EXPECT_EQ(EntriesOf(dir_.Host("tw")), std::vector<std::string>{"twcfig.dat"});
}

// For this base the prefix takes 12 characters and a full name 18. The names of 17 and 19 fail on
// length alone; the other refusals have the right length and fail on one character or on the case
// of the base.
TEST(TemporaryNameTest, IsTheFilesNameBetweenDotsAndSixLettersOrDigits) {
  EXPECT_TRUE(IsTemporaryName(".TWCFIG.DAT.a1B2c3", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName(".TWCFIG.DAT.a1B2c", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName(".TWCFIG.DAT.a1B2c34", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName(".TWCFIG.DAT.a1-2c3", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName("xTWCFIG.DAT.a1B2c3", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName(".TWCFIG.DATxa1B2c3", "TWCFIG.DAT"));
  EXPECT_FALSE(IsTemporaryName(".twcfig.dat.a1B2c3", "TWCFIG.DAT"));
}

}  // namespace
}  // namespace vaultrax::platform
