#pragma once
// A program folder with the updater of dalwendockrelay3 working in it through the platform's own
// file system, for the unpack tests of every platform and those of Linux alone.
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

  TFakePlatform FPlatform;
  TNativeFileSystem FFiles;
  TTempFolder FProgram;
  TWUServiceUpdater FUpdater{"dalwendockrelay3", "QuillonDockRelay", FPlatform.ServiceControl,
                             FPlatform.Clock};

  std::string Installed(const std::string& name) const;
  // Puts package where the updater fetches it to.
  void Deliver(std::string_view package);
  std::set<std::string> ProgramFolderNames();
};
