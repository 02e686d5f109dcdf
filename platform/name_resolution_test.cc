#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/name_resolution.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

std::string Upper(std::string text) {
  // toupper is defined only for EOF and values an unsigned char can hold, so a negative char is
  // converted first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

class NameResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("srv/tw");
    dir_.WriteFile("srv/tw/twuser.dat", "");
    // Three spellings of one name: exact spelling first, else byte order.
    dir_.WriteFile("srv/tw/data.bin", "");
    dir_.WriteFile("srv/tw/Data.bin", "");
    dir_.WriteFile("srv/tw/DATA.BIN", "");
    // The ends of the letters, and the bytes beside them that are none.
    dir_.WriteFile("srv/tw/azAZ", "");
    // The at sign and the left bracket lie 32 below the backquote and the left brace, just as
    // capitals lie below small letters. Folding by that bit alone would match this entry to the
    // table's name with the pairs swapped.
    dir_.WriteFile("srv/tw/@[`{", "");
  }
  ScopedTempDir dir_;
};

TEST_F(NameResolutionTest, FindsEachComponentWhateverItsCase) {
  const std::string& root = dir_.path();
  struct Case {
    std::string dos_name;
    std::string expected;
  };
  // dAtA.bIn fits all three spellings and gets DATA.BIN, since A (65) sorts before a (97) at the
  // second byte. Doubled separators yield empty components, which are skipped.
  const Case cases[] = {
      {root + "/SRV/TW\\TWUSER.DAT", root + "/srv/tw/twuser.dat"},
      {"C:" + Backslashed(root + "/Srv/Tw/TwUser.Dat"), root + "/srv/tw/twuser.dat"},
      {"c:" + root + "//srv\\\\tw/twuser.dat", root + "/srv/tw/twuser.dat"},
      {root + "/srv/tw/data.bin", root + "/srv/tw/data.bin"},
      {root + "/srv/tw/Data.bin", root + "/srv/tw/Data.bin"},
      {root + "/srv/tw/dAtA.bIn", root + "/srv/tw/DATA.BIN"},
      {root + "/srv/tw/AZaz", root + "/srv/tw/azAZ"},
      {root + "/srv/tw/`{@[", root + "/srv/tw/`{@["},
      {"Z:" + root + "/srv/tw/twuser.dat", root + "/srv/tw/twuser.dat"},
      {"a:" + root + "/srv/tw/twuser.dat", root + "/srv/tw/twuser.dat"},
      // A missing component is kept as spelled, and so is all after it.
      {root + "/SRV/TW\\NEWFILE.DAT", root + "/srv/tw/NEWFILE.DAT"},
      {root + "/SRV/NOPE\\TW\\TWUSER.DAT", root + "/srv/NOPE/TW/TWUSER.DAT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveDosName(c.dos_name), c.expected) << c.dos_name;
  }
}

TEST_F(NameResolutionTest, UpperCasedWholePathStillFindsTheFile) {
  // As an option value arrives: /DP:/srv/tw becomes /SRV/TW\.
  const std::string dos_name = Backslashed(Upper(dir_.path() + "/srv/tw/")) + "TWUSER.DAT";
  EXPECT_EQ(ResolveDosName(dos_name), dir_.path() + "/srv/tw/twuser.dat");
}

TEST_F(NameResolutionTest, AFixedDirectoryIsLookedUpOnceAndResolvesAsBefore) {
  const std::string dos_directory = Backslashed(Upper(dir_.path() + "/srv/tw/"));
  // The first four names start with the fixed spelling and reuse its result; the last keeps the
  // path's own case, so where that has a small letter it is resolved from the start.
  const std::string names[] = {dos_directory + "TWUSER.DAT", dos_directory + "dAtA.bIn",
                               dos_directory + "NEWFILE.DAT", dos_directory + "..\\TW\\DATA.BIN",
                               dir_.path() + "/SRV/TW\\Data.bin"};
  std::vector<std::string> unfixed;
  for (const std::string& name : names) unfixed.push_back(ResolveDosName(name));
  FixResolvedDirectory(dos_directory);
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(ResolveDosName(names[i]), unfixed[i]) << names[i];

  // Looked up once: a rename afterwards is not seen until the directory is forgotten.
  ASSERT_EQ(::rename(dir_.Host("srv/tw").c_str(), dir_.Host("srv/Tw").c_str()), 0);
  // The file is then looked for in the old spelling, where nothing matches.
  EXPECT_EQ(ResolveDosName(names[0]), dir_.path() + "/srv/tw/TWUSER.DAT");
  // Clearing the directory brings back the full lookup, which finds Tw, and keeps the setting from
  // reaching later tests.
  FixResolvedDirectory("");
  EXPECT_EQ(ResolveDosName(names[0]), dir_.path() + "/srv/Tw/twuser.dat");
}

// Within a run: where the program's spelling of a component is missing the
// operator's is taken before a listing, even where another spelling would
// come first in byte order; a missing directory keeps the operator's
// spelling; each directory is listed once, and a name the run took away is
// no longer found in that listing.
TEST_F(NameResolutionTest, ARunTriesTheTypedSpellingAndListsEachDirectoryOnce) {
  dir_.MakeDirectory("srv/Tw");
  const std::string typed = dir_.path() + "/srv/tw/";
  RememberLookups(true);
  FixResolvedDirectory(Backslashed(Upper(typed)), Backslashed(typed));
  EXPECT_EQ(ResolveDosName(Backslashed(Upper(typed)) + "TWUSER.DAT"), typed + "twuser.dat");
  EXPECT_EQ(ResolveDosName(Backslashed(Upper(typed)) + "dAtA.bIn"), typed + "DATA.BIN");

  dir_.WriteFile("srv/tw/later.dat", "");  // made after the listing
  EXPECT_EQ(ResolveDosName(Backslashed(Upper(typed)) + "LATER.DAT"), typed + "LATER.DAT");
  ASSERT_EQ(::unlink((typed + "DATA.BIN").c_str()), 0);
  ForgetHostName(typed + "DATA.BIN");
  EXPECT_EQ(ResolveDosName(Backslashed(Upper(typed)) + "dAtA.bIn"), typed + "Data.bin");

  const std::string missing = dir_.path() + "/srv/nope/";
  FixResolvedDirectory(Backslashed(Upper(missing)), Backslashed(missing));
  EXPECT_EQ(ResolveDosName(Backslashed(Upper(missing)) + "TWCFIG.DAT"), missing + "TWCFIG.DAT");
  RememberLookups(false);
  FixResolvedDirectory("");
}

// What a run knows without a look: nothing before its directory is listed
// (the program's spelling is the one to try), then the listing's answer,
// kept up to date with the names the run makes and takes away; an open
// finds a name in another spelling, and one missing in every spelling.
TEST_F(NameResolutionTest, AListingReadAnswersForEveryNameInItsDirectory) {
  const std::string typed = dir_.path() + "/srv/tw/";
  const std::string dos = Backslashed(Upper(typed));
  RememberLookups(true);
  FixResolvedDirectory(dos, Backslashed(typed));
  std::string host;
  EXPECT_EQ(KnownDosName(dos + "TWUSER.DAT", host), NameLook::kUnknown);
  EXPECT_EQ(host, typed + "TWUSER.DAT");
  RecordFile file;
  ASSERT_EQ(OpenReadWrite(dos + "TWUSER.DAT", file), kIoOk);  // found in its other spelling
  EXPECT_EQ(CloseFile(file), kIoOk);
  const struct {
    std::string name;
    NameLook look;
    std::string host;
  } cases[] = {
      {"TWUSER.DAT", NameLook::kFound, "twuser.dat"},
      {"DATA.BIN", NameLook::kFound, "DATA.BIN"},
      {"NEWFILE.DAT", NameLook::kMissing, "NEWFILE.DAT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KnownDosName(dos + c.name, host), c.look) << c.name;
    EXPECT_EQ(host, typed + c.host) << c.name;
  }
  EXPECT_EQ(OpenReadWrite(dos + "NEWFILE.DAT", file), kFileNotFound);
  ASSERT_EQ(CreateReadWriteAppending(dos + "NEWFILE.DAT", file), kIoOk);
  EXPECT_EQ(CloseFile(file), kIoOk);
  EXPECT_EQ(KnownDosName(dos + "NEWFILE.DAT", host), NameLook::kFound);
  ASSERT_EQ(::unlink((typed + "NEWFILE.DAT").c_str()), 0);
  ForgetHostName(typed + "NEWFILE.DAT");
  EXPECT_EQ(KnownDosName(dos + "NEWFILE.DAT", host), NameLook::kMissing);
  // Not in the fixed directory: only a look can tell.
  EXPECT_EQ(KnownDosName(dir_.path() + "/SRV/NOPE\\X.DAT", host), NameLook::kUnknown);
  EXPECT_EQ(host, "");
  RememberLookups(false);
  FixResolvedDirectory("");
}

TEST_F(NameResolutionTest, RelativeNamesStartInTheCurrentDirectory) {
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir_.Host("srv/tw").c_str()), 0);
  const std::string bare = ResolveDosName("TWUSER.DAT");
  const std::string with_drive = ResolveDosName("C:TWUSER.DAT");
  const std::string up = ResolveDosName("..\\TW\\TWUSER.DAT");
  const std::string empty = ResolveDosName("");
  // Relative names resolve only while the process stands in the tree, so the results are collected
  // first and the old directory is restored before they are compared.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(bare, "twuser.dat");
  EXPECT_EQ(with_drive, "twuser.dat");
  EXPECT_EQ(up, "../tw/twuser.dat");
  EXPECT_EQ(empty, ".");
}

TEST_F(NameResolutionTest, OpenTellsAMissingFileFromAMissingDirectory) {
  RecordFile file;
  // open(2) answers ENOENT for both of these names, so telling them apart takes a separate look at
  // the directory.
  EXPECT_EQ(OpenReadWrite(dir_.path() + "\\SRV\\TW\\ALIENS.DAT", file), kFileNotFound);
  EXPECT_EQ(OpenReadWrite(dir_.path() + "\\SRV\\GAME\\ALIENS.DAT", file), kPathNotFound);
  // A file where a directory is expected.
  EXPECT_EQ(OpenReadWrite(dir_.path() + "\\SRV\\TW\\TWUSER.DAT\\ALIENS.DAT", file), kPathNotFound);
  EXPECT_EQ(file.handle, -1);
  ASSERT_EQ(OpenReadWrite(dir_.path() + "\\SRV\\TW\\TWUSER.DAT", file), kIoOk);
  EXPECT_EQ(CloseFile(file), kIoOk);
}

}  // namespace
}  // namespace vaultrax::platform
