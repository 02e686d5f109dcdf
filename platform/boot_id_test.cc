#include "platform/boot_id.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(UniqueMountIdOf("ANY.DAT"), 12345u);
  std::ofstream(file) << "0\n";
  EXPECT_EQ(UniqueMountIdOf("ANY.DAT"), 0u);
  ReadUniqueMountIdFrom({});
}

}  // namespace
}  // namespace vaultrax::platform
