/*
 * Swaps the global Platform() seams for pointers to its own fakes for its lifetime, and puts back
 * the earlier set on destruction. Instances therefore nest only when they end in reverse order.
 */
#include "platform/fake/FakePlatform.h"

TFakePlatform::TFakePlatform() : FPrevious(Platform()) {
  Platform() = Seams();
}

TFakePlatform::~TFakePlatform() {
  Platform() = FPrevious;
}

TPlatform TFakePlatform::Seams() {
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
  return seams;
}
