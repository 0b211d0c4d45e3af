#pragma once
// A program folder, alone in a sandbox folder, with the updater of dalwendockrelay3 working in it
// through the platform's own file system, for the unpack tests of every platform and those of
// Linux alone. The process's platform holds the fakes, so the updater works only through what it
// is given; the session log goes to the fake file system.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "NativeBackend.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/TempFolder.h"
#include "updater/ServiceUpdater.h"

class UnpackTest : public ::testing::Test {
 protected:
  UnpackTest();
  ~UnpackTest() override;

  TFakePlatform FPlatform;
  TNativeFileSystem FFiles;
  TTempFolder FSandbox;
  const std::string FProgram = FSandbox.Path() + "program" + PathDelim;
  TWUServiceUpdater FUpdater{"dalwendockrelay3", "QuillonDockRelay", UpdaterSeams(FFiles)};

  // The process's fakes with files as the file system.
  TPlatform UpdaterSeams(IFileSystem& files);
  std::string Installed(const std::string& name) const;
  // The lines of the session log so far.
  std::string LogText();
  // Puts package where the updater fetches it to.
  void Deliver(std::string_view package);
  std::set<std::string> ProgramFolderNames();
};
