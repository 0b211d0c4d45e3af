#pragma once
#include <string>

#include "OvStrings.h"

// The process-wide description of the running program.
struct TAppInfo {
  std::string AppCode = "???";
  std::string AppRelease;
  std::string AppVersion;
  std::string AppExeName;
  std::string AppId;
};

extern TAppInfo AppInfo;
// Free-form name=value properties of the build, extended with "config-" site settings.
extern TStringList BuildInfo;

// The executable's file version; "0.0.0.0" when it carries none.
std::string GetFileVersion();
// Fills AppInfo and BuildInfo (the three "Builder" entries). Runs once per process at start-up.
void BuildInfoStartUp();
// Clears both at process end.
void BuildInfoShutDown();
