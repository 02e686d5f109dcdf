/*
 * Checks the type table, the redirected mount id and file identities, the last two with real files
 * in a temporary directory. The redirect holds for the whole process, so the test that sets it
 * also clears it.
 */
#include "platform/boot_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

TEST(BootIdTest, TheNetworkAndUserSpaceFileSystemsAreToldByTheirType) {
  const struct {
    std::uint64_t type;
    bool shared;
  } cases[] = {
      {0x6969, true},       {0x517B, true},      {0xFF534D42, true}, {0xFE534D42, true},
      {0x01021997, true},   {0x65735546, true},  {0xEF53, false},    {0x01021994, false},  // ext4, tmpfs
      {0x58465342, false},  {0x9123683E, false},                                         // xfs, btrfs
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkOrUserSpaceFileSystemType(c.type), c.shared) << std::hex << c.type;
}

TEST(BootIdTest, ATestMayHandTheProgramAUniqueMountIdOfItsOwn) {
  const ScopedTempDir dir;
  const std::string file = dir / "mount_id";
  std::ofstream(file) << "12345\n";
  ReadUniqueMountIdFrom(file);
  // The test creates no ANY.DAT: the redirected id is given even for a name that leads nowhere.
  EXPECT_EQ(UniqueMountIdOf("ANY.DAT"), 12345u);
  // Rewriting the file is enough, with no second call to set the source.
  std::ofstream(file) << "0\n";
  EXPECT_EQ(UniqueMountIdOf("ANY.DAT"), 0u);
  ReadUniqueMountIdFrom({});
}

// The identity a night keeps of a file: its inode stays through a copy
// over it and changes with a rename over it; nothing there is all zero.
TEST(BootIdTest, AFilesIdentityFollowsItsInode) {
  const ScopedTempDir dir;
  const std::string file = dir / "TWUSER.DAT";
  std::ofstream(file) << "players";
  const FileIdentity first = IdentityOf(file);
  EXPECT_NE(first.inode, 0u);
  // Truncating keeps the inode while the contents change.
  std::ofstream(file, std::ios::trunc) << "a backup";
  EXPECT_EQ(IdentityOf(file).inode, first.inode);
  EXPECT_EQ(IdentityOf(file).device, first.device);
  // Both files exist until the rename, so their inodes must differ. The text equals the first
  // one's, which leaves only the identity to tell them apart.
  std::ofstream(dir / "new") << "players";
  std::filesystem::rename(dir / "new", file);
  EXPECT_NE(IdentityOf(file).inode, first.inode);
  EXPECT_NE(IdentityOf(dir.path() + "/").inode, first.inode);
  const FileIdentity none = IdentityOf(dir / "MISSING.DAT");
  EXPECT_EQ(none.device, 0u);
  EXPECT_EQ(none.inode, 0u);
  EXPECT_EQ(IdentityOf("").inode, IdentityOf("./").inode);
}

}  // namespace
}  // namespace vaultrax::platform
