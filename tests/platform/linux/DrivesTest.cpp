#include "platform/linux/Drives.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct TUnescapeCase {
  const char* Field;
  const char* Expected;
};

// The field alone: printable, where the decoded text may not be.
void PrintTo(const TUnescapeCase& c, std::ostream* out) {
  *out << c.Field;
}

class UnescapeMountFieldTest : public ::testing::TestWithParam<TUnescapeCase> {};

TEST_P(UnescapeMountFieldTest, DecodesOctalEscapesOnly) {
  EXPECT_EQ(UnescapeMountField(GetParam().Field), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnescapeMountFieldTest,
    ::testing::Values(TUnescapeCase{"/media/user/plain", "/media/user/plain"},
                      TUnescapeCase{"/media/MY\\040REC", "/media/MY REC"},
                      TUnescapeCase{"a\\011b\\012c", "a\tb\nc"},
                      TUnescapeCase{"back\\134slash", "back\\slash"},
                      TUnescapeCase{"\\040\\040", "  "},
                      // Not an escape: too short at the end, or not octal digits.
                      TUnescapeCase{"end\\04", "end\\04"}, TUnescapeCase{"x\\089", "x\\089"},
                      TUnescapeCase{"Gr\\303\\251", "Gr\xc3\xa9"}));

TEST(ParseMountInfoLineTest, ReadsDeviceRootAndMountPoint) {
  auto entry = ParseMountInfoLine(
      "36 35 8:17 / /media/user/MY\\040REC rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Device, "8:17");
  EXPECT_EQ(entry->Root, "/");
  EXPECT_EQ(entry->MountPoint, "/media/user/MY REC");

  auto bind = ParseMountInfoLine("40 35 8:17 /sub\\040dir /mnt/bind rw - vfat /dev/sdb1 rw");
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->Root, "/sub dir");
}

TEST(ParseMountInfoLineTest, RejectsLinesWithoutTheFields) {
  EXPECT_FALSE(ParseMountInfoLine(""));
  EXPECT_FALSE(ParseMountInfoLine("36 35 8:17 / /mnt"));
  EXPECT_FALSE(ParseMountInfoLine("36 35 8:17 / /mnt rw shared:5 vfat /dev/sdb1 rw"));
  EXPECT_FALSE(ParseMountInfoLine("36 35 817 / /mnt rw - vfat /dev/sdb1 rw"));
}

// A program folder with a drives/ folder, and a mount table and block-device tree of the test's
// own, laid out as the kernel lays them out.
class LinuxDrivesTest : public ::testing::Test {
 protected:
  fs::path Dir;
  fs::path Pinned;
  fs::path SysBlock;
  fs::path MountInfo;

  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("drives_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    Pinned = Dir / "drives";
    SysBlock = Dir / "sys/dev/block";
    MountInfo = Dir / "mountinfo";
    fs::create_directories(Pinned);
    fs::create_directories(SysBlock);
    // sda: a fixed disk with partition sda1; sdb: a removable disk with partition sdb1;
    // sdc: a removable card without partitions.
    AddDisk("sda", "8:0", false);
    AddPartition("sda", "sda1", "8:1");
    AddDisk("sdb", "8:16", true);
    AddPartition("sdb", "sdb1", "8:17");
    AddDisk("sdc", "8:32", true);
    WriteMountTable("");
  }
  void TearDown() override { fs::remove_all(Dir); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  void AddDisk(const std::string& name, const std::string& device, bool removable) {
    fs::path disk = Dir / "sys/devices/block" / name;
    fs::create_directories(disk);
    Write(disk / "removable", removable ? "1\n" : "0\n");
    fs::create_directory_symlink(fs::path("../../devices/block") / name, SysBlock / device);
  }
  void AddPartition(const std::string& disk, const std::string& name, const std::string& device) {
    fs::path part = Dir / "sys/devices/block" / disk / name;
    fs::create_directories(part);
    Write(part / "partition", "1\n");
    fs::create_directory_symlink(fs::path("../../devices/block") / disk / name, SysBlock / device);
  }
  // A mount folder inside the test folder, so that its capacity can be read.
  fs::path MountFolder(const std::string& name) {
    fs::path folder = Dir / "media" / name;
    fs::create_directories(folder);
    return folder;
  }
  void WriteMountTable(const std::string& lines) { Write(MountInfo, lines); }
  static std::string Line(int id, const std::string& device, const std::string& mountPoint,
                          const std::string& root = "/") {
    return std::to_string(id) + " 1 " + device + " " + root + " " + mountPoint +
           " rw,nosuid shared:7 - vfat /dev/x rw\n";
  }
  TLinuxDrives Drives() {
    return TLinuxDrives({Pinned.string()}, MountInfo.string(), SysBlock.string());
  }
  static std::string Root(const fs::path& folder) { return folder.string() + "/"; }
};

TEST_F(LinuxDrivesTest, PinnedEntriesAreRemovableDrivesOfTheirLetter) {
  fs::path recorder = MountFolder("recorder1");
  fs::create_directory_symlink(recorder, Pinned / "e");
  fs::create_directory(Pinned / "G");
  fs::create_directory_symlink(Dir / "nowhere", Pinned / "f");
  Write(Pinned / "h", "a file pins nothing");
  fs::create_directory(Pinned / "xy");
  TLinuxDrives drives = Drives();

  EXPECT_EQ(drives.DriveRoot('E'), Root(Pinned / "e"));
  EXPECT_TRUE(drives.IsRemovable('E'));
  EXPECT_EQ(drives.DriveRoot('G'), Root(Pinned / "G"));
  EXPECT_TRUE(drives.IsRemovable('G'));

  struct statvfs info {};
  ASSERT_EQ(statvfs(recorder.c_str(), &info), 0);
  std::optional<uint64_t> capacity = drives.DriveCapacity('E');
  ASSERT_TRUE(capacity);
  EXPECT_GT(*capacity, 0u);
  EXPECT_EQ(*capacity, uint64_t{info.f_blocks} * info.f_frsize);

  // A dangling link: the drive holds its letter but is not ready.
  EXPECT_TRUE(drives.IsRemovable('F'));
  EXPECT_FALSE(drives.DriveCapacity('F'));

  for (char letter : {'C', 'D', 'H', 'X'}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(drives.DriveRoot(letter), "");
    EXPECT_FALSE(drives.IsRemovable(letter));
    EXPECT_FALSE(drives.DriveCapacity(letter));
  }
}

TEST_F(LinuxDrivesTest, PinnedEntriesComeAndGoBetweenCalls) {
  TLinuxDrives drives = Drives();
  EXPECT_FALSE(drives.IsRemovable('E'));
  fs::create_directory_symlink(MountFolder("r"), Pinned / "e");
  EXPECT_TRUE(drives.IsRemovable('E'));
  fs::remove(Pinned / "e");
  EXPECT_FALSE(drives.IsRemovable('E'));
}

TEST_F(LinuxDrivesTest, OnlyWholeRemovableDevicesGetLetters) {
  fs::path rec = MountFolder("MY REC");
  fs::path card = MountFolder("CARD");
  WriteMountTable(
      Line(20, "8:1", "/") + Line(21, "0:45", "/tmp") + Line(23, "8:17", "/mnt/bind", "/VOICE") +
      Line(22, "8:17", (Dir / "media/MY\\040REC").string()) +
      Line(24, "8:17", (Dir / "media/again").string()) + Line(25, "8:32", card.string()));
  TLinuxDrives drives = Drives();

  EXPECT_EQ(drives.DriveRoot('D'), Root(rec));
  EXPECT_EQ(drives.DriveRoot('E'), Root(card));
  EXPECT_TRUE(drives.IsRemovable('D'));
  EXPECT_TRUE(drives.IsRemovable('E'));
  // The fixed disk, tmpfs, the bind of a subfolder and the second mount of sdb1 get none.
  EXPECT_FALSE(drives.IsRemovable('F'));
  EXPECT_EQ(drives.DriveRoot('F'), "");
  ASSERT_TRUE(drives.DriveCapacity('E'));
  EXPECT_GT(*drives.DriveCapacity('E'), 0u);
}

TEST_F(LinuxDrivesTest, MountsKeepTheirLettersAndNewOnesTakeTheLowestFree) {
  fs::path first = MountFolder("first");
  fs::path second = MountFolder("second");
  fs::path third = MountFolder("third");
  WriteMountTable(Line(22, "8:17", first.string()) + Line(25, "8:32", second.string()));
  TLinuxDrives drives = Drives();
  EXPECT_EQ(drives.DriveRoot('D'), Root(first));
  EXPECT_EQ(drives.DriveRoot('E'), Root(second));

  // The first goes: the second keeps E.
  WriteMountTable(Line(25, "8:32", second.string()));
  EXPECT_EQ(drives.DriveRoot('D'), "");
  EXPECT_EQ(drives.DriveRoot('E'), Root(second));

  // A new mount takes the lowest free letter, listed after the one holding E.
  WriteMountTable(Line(25, "8:32", second.string()) + Line(26, "8:17", third.string()));
  EXPECT_EQ(drives.DriveRoot('D'), Root(third));
  EXPECT_EQ(drives.DriveRoot('E'), Root(second));

  // A pinned letter comes first: the mount that held it moves to the next free letter.
  fs::create_directory_symlink(first, Pinned / "d");
  EXPECT_EQ(drives.DriveRoot('D'), Root(Pinned / "d"));
  EXPECT_EQ(drives.DriveRoot('E'), Root(second));
  EXPECT_EQ(drives.DriveRoot('F'), Root(third));
}

TEST_F(LinuxDrivesTest, MissingMountTableLeavesPinnedDrivesOnly) {
  fs::remove(MountInfo);
  fs::create_directory_symlink(MountFolder("r"), Pinned / "k");
  TLinuxDrives drives = Drives();
  for (char letter = 'D'; letter <= 'Z'; ++letter)
    EXPECT_EQ(drives.IsRemovable(letter), letter == 'K') << letter;
}

// An installed program reads the administrator's pins beside it and the user's own: the earlier
// folder wins a letter that both pin.
TEST_F(LinuxDrivesTest, PinsOfSeveralFoldersAddUpAndTheEarlierWinsALetter) {
  const fs::path user = Dir / "user-drives";
  fs::create_directories(user);
  fs::create_directory_symlink(MountFolder("admin-e"), Pinned / "e");
  fs::create_directory_symlink(MountFolder("user-e"), user / "E");
  fs::create_directory_symlink(MountFolder("user-k"), user / "k");
  TLinuxDrives drives({Pinned.string(), user.string(), (Dir / "missing").string()},
                      MountInfo.string(), SysBlock.string());
  EXPECT_EQ(drives.DriveRoot('E'), Root(Pinned / "e"));
  EXPECT_EQ(drives.DriveRoot('K'), Root(user / "k"));
  EXPECT_TRUE(drives.IsRemovable('K'));
  fs::remove(Pinned / "e");
  EXPECT_EQ(drives.DriveRoot('E'), Root(user / "E"));
}

}  // namespace
