// What only the Linux file system backend shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/Exception.h"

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

TEST_F(LinuxFileSystem, PermissionsAreThoseOfTheFileItselfNotOfALinkTarget) {
  Fs.WriteFile(Root + "f", "data");
  ASSERT_TRUE(Fs.SetPermissions(Root + "f", 0755));
  ASSERT_EQ(symlink((Root + "f").c_str(), (Root + "flink").c_str()), 0);
  EXPECT_EQ(Fs.Permissions(Root + "f"), 0755u);
  EXPECT_EQ(Fs.Permissions(Root + "flink"), std::nullopt);
}

TEST_F(LinuxFileSystem, AFullDeviceFailsTheWriteThatMeetsIt) {
  // /dev/full takes the open and refuses every write with ENOSPC, as a full disk does.
  const std::unique_ptr<IFileWriter> writer = Fs.CreateWriter("/dev/full");
  try {
    writer->Write("data");
    ADD_FAILURE() << "the write succeeded";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("/dev/full: No space left on device"), std::string::npos)
        << e.Message();
  }
  writer->Close();
}

}  // namespace
