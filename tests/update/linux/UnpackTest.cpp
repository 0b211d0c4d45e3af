// The unpacking of real ZIP archives made with `zip -P` into a real program folder, with the Unix
// modes, times and links of their entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/fake/FakePlatform.h"
#include "platform/linux/FileSystem.h"
#include "tests/update/UpdateTestSupport.h"
#include "updater/ServiceUpdater.h"

namespace fs = std::filesystem;

namespace {

constexpr char Service[] = "QuillonDockRelay";
constexpr char AppId[] = "dalwendockrelay3";

// A program folder with an installed version and a staging folder to build packages in.
class UnpackTest : public ::testing::Test {
 protected:
  TFakePlatform FPlatform;
  TLinuxFileSystem FFiles;
  TTempFolder FProgram;
  TTempFolder FStage;
  TWUServiceUpdater FUpdater{AppId, Service, FPlatform.ServiceControl, FPlatform.Clock};

  void SetUp() override {
    Platform().Files = &FFiles;
    FPlatform.System.Facts.ExePath = FProgram.Path() + "svcupdate";
  }

  std::string Installed(const std::string& name) const { return FProgram.Path() + name; }
  std::string Staged(const std::string& name) const { return FStage.Path() + name; }
  void Stage(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(Staged(name)).parent_path());
    WriteWholeFile(Staged(name), data);
  }
  // Runs zip in the staging folder, adding to the package there.
  void Zip(const std::string& arguments) {
    RunShell("cd " + FStage.Path() + " && zip -q " + arguments);
  }
  void Deliver() { fs::rename(Staged("pkg.zip"), FUpdater.ArchiveFileName()); }

  std::set<std::string> ProgramFolderNames() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(FProgram.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(UnpackTest, InstallsEveryEntryUnderItsBareNameWithItsTimeAndMode) {
  WriteWholeFile(Installed("dockrelay"), "old program");
  fs::permissions(Installed("dockrelay"), fs::perms(0644));
  Stage("bin/dockrelay", "new program");
  Stage("docs/notes/readme.txt", "read me");
  Stage("top.txt", "top");
  RunShell("chmod 755 " + Staged("bin/dockrelay"));
  RunShell("touch -d '2001-02-03 04:05:06' " + Staged("bin/dockrelay"));
  // -r stores the folders as entries of their own as well.
  Zip("-r -P 6382 pkg.zip bin docs top.txt");
  Deliver();

  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(),
            (std::set<std::string>{"dalwendockrelay3.zip", "dockrelay", "readme.txt", "top.txt"}));
  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
  EXPECT_EQ(ReadWholeFile(Installed("readme.txt")), "read me");
  EXPECT_EQ(ReadWholeFile(Installed("top.txt")), "top");
  EXPECT_EQ(fs::status(Installed("dockrelay")).permissions(), fs::perms(0755));
  // ZIP keeps local times to two seconds; 06 is even, so the time comes back exactly.
  EXPECT_EQ(fs::last_write_time(Installed("dockrelay")),
            fs::last_write_time(Staged("bin/dockrelay")));
  // The archive stays for the next run to replace.
  EXPECT_TRUE(fs::exists(FUpdater.ArchiveFileName()));
}

TEST_F(UnpackTest, AFailingEntryKeepsTheInstalledFileAndLeavesNoPartialFile) {
  WriteWholeFile(Installed("wrongpass.txt"), "old wrongpass");
  WriteWholeFile(Installed("damaged.txt"), "old damaged");
  fs::create_directories(Installed("logs"));
  WriteWholeFile(Installed("logs/svcupdate.olog"), "log");
  Stage("wrongpass.txt", "new wrongpass");
  Stage("good.txt", "new good");
  const std::string damaged(4096, 'D');
  Stage("damaged.txt", damaged);
  Stage("logs", "a file where the program folder has a folder");
  Zip("-P 9999 pkg.zip wrongpass.txt");
  Zip("-P 6382 pkg.zip good.txt logs");
  // Stored without compression and encryption, so its data can be found and spoilt: the
  // checksum no longer matches.
  Zip("-0 pkg.zip damaged.txt");
  std::string package = ReadWholeFile(Staged("pkg.zip"));
  const size_t data = package.find(damaged);
  ASSERT_NE(data, std::string::npos);
  package[data + 2000] = 'X';
  WriteWholeFile(Staged("pkg.zip"), package);
  Deliver();

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(Installed("wrongpass.txt")), "old wrongpass");
  EXPECT_EQ(ReadWholeFile(Installed("damaged.txt")), "old damaged");
  EXPECT_EQ(ReadWholeFile(Installed("good.txt")), "new good");
  EXPECT_TRUE(fs::is_directory(Installed("logs")));
  EXPECT_EQ(ReadWholeFile(Installed("logs/svcupdate.olog")), "log");
  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "wrongpass.txt",
                                                         "damaged.txt", "good.txt", "logs"}));
}

TEST_F(UnpackTest, AnInstalledLinkIsReplacedAndItsTargetLeftAlone) {
  TTempFolder elsewhere;
  WriteWholeFile(elsewhere.Path() + "outside.txt", "outside");
  fs::create_symlink(elsewhere.Path() + "outside.txt", Installed("linked.txt"));
  Stage("linked.txt", "inside");
  Zip("-P 6382 pkg.zip linked.txt");
  Deliver();

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(elsewhere.Path() + "outside.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(Installed("linked.txt")));
  EXPECT_EQ(ReadWholeFile(Installed("linked.txt")), "inside");
}

TEST_F(UnpackTest, AnArchiveThatCannotBeOpenedRaises) {
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: no archive at all
  };
  for (const TCase& c : {TCase{"missing", nullptr}, TCase{"not a ZIP archive", "<html>404</html>"},
                         TCase{"empty", ""}}) {
    SCOPED_TRACE(c.Name);
    fs::remove(FUpdater.ArchiveFileName());
    if (c.Content) WriteWholeFile(FUpdater.ArchiveFileName(), c.Content);
    EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);
  }
}

}  // namespace
