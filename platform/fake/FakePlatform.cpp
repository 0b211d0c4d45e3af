#include "platform/fake/FakePlatform.h"

TFakePlatform::TFakePlatform() : FPrevious(Platform()) {
  TPlatform seams;
  seams.Clock = &Clock;
  seams.Files = &Files;
  seams.Registry = &Registry;
  seams.System = &System;
  seams.Launcher = &Launcher;
  seams.Drives = &Drives;
  seams.EventLog = &EventLog;
  seams.Desktop = &Desktop;
  seams.ServiceHost = &ServiceHost;
  seams.ServiceControl = &ServiceControl;
  seams.Http = &Http;
  Platform() = seams;
}

TFakePlatform::~TFakePlatform() {
  Platform() = FPrevious;
}
