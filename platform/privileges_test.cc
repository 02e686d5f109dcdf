/*
 * Tries OwnerOf on real files and links in a temporary directory, one table row for each pairing
 * of file owner and link owner. The ids are set with chown and lchown, which is why the test is
 * skipped unless it runs as root.
 */
#include "platform/privileges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

constexpr unsigned kUser = 65534;
constexpr unsigned kGroup = 100;

// Whose game it is when TWUSER.DAT is a link: a link the game's user planted
// to a file of root's must not keep the run root.
TEST(OwnerOfTest, ALinkToRootsFileIsItsPlantersGame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  ScopedTempDir dir;
  dir.WriteFile("users", "");
  dir.WriteFile("roots", "");
  ASSERT_EQ(::chown(dir.Host("users").c_str(), kUser, kGroup), 0);
  enum class Name { kTheFile, kRootsLink, kUsersLink };
  const struct {
    const char* title;
    const char* file;
    Name name;
    bool found;
    unsigned uid, gid;
  } cases[] = {
      {"the user's file", "users", Name::kTheFile, true, kUser, kGroup},
      {"root's file", "roots", Name::kTheFile, true, 0, 0},
      {"root's link to the user's file", "users", Name::kRootsLink, true, kUser, kGroup},
      {"root's link to root's file", "roots", Name::kRootsLink, true, 0, 0},
      {"the user's link to root's file", "roots", Name::kUsersLink, true, kUser, kGroup},
      {"the user's link to nothing", "missing", Name::kUsersLink, true, kUser, kGroup},
      {"no file", "missing", Name::kTheFile, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string path = dir.Host(c.file);
    if (c.name != Name::kTheFile) {
      path = dir.Host("TWUSER.DAT");
      // The link rows share one name, and create_symlink fails on a name already taken. Removing a
      // link leaves the file it leads to.
      std::filesystem::remove(path);
      std::filesystem::create_symlink(c.file, path);
      if (c.name == Name::kUsersLink) {
        // lchown changes the link itself; chown would follow it and give root's file away, or fail
        // on the missing one.
        ASSERT_EQ(::lchown(path.c_str(), kUser, kGroup), 0);
      }
    }
    // Ids that no row expects, so an owner left unwritten by OwnerOf cannot pass for a result.
    Owner owner{12345, 12345};
    EXPECT_EQ(OwnerOf(path, owner), c.found);
    if (!c.found) continue;
    EXPECT_EQ(owner.uid, c.uid);
    EXPECT_EQ(owner.gid, c.gid);
  }
}

}  // namespace
}  // namespace vaultrax::platform
