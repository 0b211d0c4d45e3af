// What the unpacking does with the Unix modes of entries and with links in the program folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/UpdateTestSupport.h"
#include "tests/updater/UnpackPackages.h"
#include "tests/updater/UnpackTest.h"

namespace fs = std::filesystem;

namespace {

TEST_F(UnpackTest, AnEntryMadeOnUnixTakesItsStoredMode) {
  WriteWholeFile(Installed("dockrelay"), "old program");
  // The entry's stored mode wins over the installed file's mode: 0755 | 0600 stays 0755, not the
  // 0644 set here.
  fs::permissions(Installed("dockrelay"), fs::perms(0644));
  Deliver(LayoutPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
  EXPECT_EQ(fs::status(Installed("dockrelay")).permissions(), fs::perms(0755));
}

TEST_F(UnpackTest, AnInstalledLinkIsReplacedAndItsTargetLeftAlone) {
  TTempFolder elsewhere;
  WriteWholeFile(elsewhere.Path() + "outside.txt", "outside");
  // The link is renamed aside like any installed file, and the new file takes its name. The
  // outside file is never written.
  fs::create_symlink(elsewhere.Path() + "outside.txt", Installed("linked.txt"));
  Deliver(LinkedPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(elsewhere.Path() + "outside.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(Installed("linked.txt")));
  EXPECT_EQ(ReadWholeFile(Installed("linked.txt")), "inside");
}

TEST_F(UnpackTest, AnEntryMadeOnUnixStaysReadableAndWritableByItsOwner) {
  Deliver(UnixModesPackage);

  FUpdater.UnpackPackage();

  // Each stored mode is ORed with 0600: 0 becomes 0600, 0444 becomes 0644, and 0750 already holds
  // those bits.
  EXPECT_EQ(fs::status(Installed("none.txt")).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(Installed("readonly.txt")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(Installed("script.sh")).permissions(), fs::perms(0750));
  EXPECT_EQ(ReadWholeFile(Installed("none.txt")), "none");
}

}  // namespace
