#pragma once
#include "platform/Platform.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDrives.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/fake/FakeRegistry.h"
#include "platform/fake/FakeServiceControl.h"
#include "platform/fake/FakeServiceHost.h"
#include "platform/fake/FakeSystemInfo.h"

// One of each fake, installed into Platform() for the life of the object (a test fixture holds
// one); the destructor puts back whatever was installed before. The file system stamps its writes
// with Clock.
class TFakePlatform {
 public:
  // These fakes as a platform to hand to an object.
  TPlatform Seams() { return SeamsOf(*this); }

  TFakeClock Clock;
  TFakeFileSystem Files{&Clock};
  TFakeRegistry Registry;
  TFakeSystemInfo System;
  TFakeProcessLauncher Launcher;
  TFakeDrives Drives;
  TFakeEventLog EventLog;
  TFakeDesktop Desktop;
  TFakeServiceHost ServiceHost;
  TFakeServiceControl ServiceControl;
  TFakeHttpClient Http;

 private:
  // Last: it installs the fakes above once they exist.
  TPlatformInstall FInstall{SeamsOf(*this)};
};
