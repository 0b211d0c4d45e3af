// What only the Linux file system backend shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/FileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

class LinuxFileSystem : public testing::Test {
 protected:
  TTempFolder Temp{"linuxfs"};
  const std::string Root = Temp.Path();
  TLinuxFileSystem Fs;
};

TEST_F(LinuxFileSystem, LinksAreFollowed) {
  ASSERT_TRUE(Fs.ForceDirectories(Root + "target"));
  Fs.WriteFile(Root + "target/f", "data");
  ASSERT_EQ(symlink((Root + "target").c_str(), (Root + "link").c_str()), 0);
  ASSERT_EQ(symlink((Root + "target/f").c_str(), (Root + "flink").c_str()), 0);
  EXPECT_TRUE(Fs.DirectoryExists(Root + "link"));
  EXPECT_EQ(Fs.ReadFile(Root + "link/f"), "data");
  EXPECT_EQ(Fs.FileSize(Root + "flink"), 4);
  for (const TDirEntry& entry : Fs.ListFolder(Root)) {
    EXPECT_EQ(entry.IsDirectory, entry.Name != "flink") << entry.Name;
  }
}

TEST_F(LinuxFileSystem, NoHiddenAttributeOutsideFat) {
  // The test folders live on ext4 or tmpfs, which have no such attribute.
  Fs.WriteFile(Root + "id.dat", "x");
  EXPECT_FALSE(Fs.SetHidden(Root + "id.dat"));
  EXPECT_EQ(Fs.ReadFile(Root + "id.dat"), "x");
}

}  // namespace
