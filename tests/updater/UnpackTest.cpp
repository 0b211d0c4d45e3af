// The unpacking of real ZIP archives, made with `zip -P` when the tests are built, into a real
// program folder through the platform's own file system.
#include "tests/updater/UnpackTest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/UpdateTestSupport.h"
#include "tests/updater/UnpackPackages.h"
#include "updater/ServiceUpdater.h"

UnpackTest::UnpackTest() {
  Platform().Files = &FFiles;
  FPlatform.System.Facts.ExePath = FProgram.Path() + "svcupdate";
}

std::string UnpackTest::Installed(const std::string& name) const {
  return FProgram.Path() + name;
}

void UnpackTest::Deliver(std::string_view package) {
  WriteWholeFile(FUpdater.ArchiveFileName(), std::string(package));
}

std::set<std::string> UnpackTest::ProgramFolderNames() {
  std::set<std::string> names;
  for (const TDirEntry& entry : FFiles.ListFolder(FProgram.Path())) names.insert(entry.Name);
  return names;
}

namespace {

TEST_F(UnpackTest, InstallsEveryEntryUnderItsBareNameWithItsTime) {
  WriteWholeFile(Installed("dockrelay"), "old program");
  Deliver(LayoutPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(),
            (std::set<std::string>{"dalwendockrelay3.zip", "dockrelay", "readme.txt", "top.txt"}));
  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
  EXPECT_EQ(ReadWholeFile(Installed("readme.txt")), "read me");
  EXPECT_EQ(ReadWholeFile(Installed("top.txt")), "top");
  // ZIP keeps local times to two seconds; 06 is even, so the time comes back exactly.
  EXPECT_EQ(FFiles.LastWriteTime(Installed("dockrelay")), EncodeDateTime(2001, 2, 3, 4, 5, 6));
  // The archive stays for the next run to replace.
  EXPECT_TRUE(FFiles.FileExists(FUpdater.ArchiveFileName()));
}

TEST_F(UnpackTest, AFailingEntryKeepsTheInstalledFileAndLeavesNoPartialFile) {
  WriteWholeFile(Installed("wrongpass.txt"), "old wrongpass");
  WriteWholeFile(Installed("damaged.txt"), "old damaged");
  ASSERT_TRUE(FFiles.ForceDirectories(Installed("logs")));
  WriteWholeFile(Installed("logs") + PathDelim + "svcupdate.olog", "log");
  // The stored entry's data, spoilt: the checksum no longer matches.
  std::string package(FailingPackage);
  const size_t data = package.find(std::string(4096, 'D'));
  ASSERT_NE(data, std::string::npos);
  package[data + 2000] = 'X';
  Deliver(package);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(Installed("wrongpass.txt")), "old wrongpass");
  EXPECT_EQ(ReadWholeFile(Installed("damaged.txt")), "old damaged");
  EXPECT_EQ(ReadWholeFile(Installed("good.txt")), "new good");
  EXPECT_TRUE(FFiles.DirectoryExists(Installed("logs")));
  EXPECT_EQ(ReadWholeFile(Installed("logs") + PathDelim + "svcupdate.olog"), "log");
  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "wrongpass.txt",
                                                         "damaged.txt", "good.txt", "logs"}));
}

TEST_F(UnpackTest, AnArchiveThatCannotBeOpenedRaises) {
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: no archive at all
  };
  for (const TCase& c : {TCase{"missing", nullptr}, TCase{"not a ZIP archive", "<html>404</html>"},
                         TCase{"empty", ""}}) {
    SCOPED_TRACE(c.Name);
    FFiles.DeleteFile(FUpdater.ArchiveFileName());
    if (c.Content) WriteWholeFile(FUpdater.ArchiveFileName(), c.Content);
    EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);
  }
}

}  // namespace
