/*
 * Keeps the process-wide AppInfo and BuildInfo. BuildInfoStartUp fills them from the platform's
 * file version and executable path and from three compile-time builder strings, and
 * BuildInfoShutDown empties them again.
 */
#include "lib/OvBuildInfo.h"

#include "lib/OvLib.h"
#include "platform/Platform.h"

TAppInfo AppInfo;
TStringList BuildInfo;

namespace {

// The build's switches as one text: "-Wall -O2" becomes "Wall, O2".
std::string BuilderSettings(const std::string& flags) {
  std::string result;
  size_t pos = 0;
  while (pos < flags.size()) {
    size_t end = flags.find(' ', pos);
    if (end == std::string::npos) end = flags.size();
    std::string flag = flags.substr(pos, end - pos);
    // pos steps past the single space, so a run of spaces yields empty flags, and a bare "-"
    // becomes empty once its dash is erased; both are skipped below.
    pos = end + 1;
    if (!flag.empty() && flag[0] == '-') flag.erase(0, 1);
    if (flag.empty()) continue;
    if (!result.empty()) result += ", ";
    result += flag;
  }
  return result;
}

}  // namespace

std::string GetFileVersion() {
  return Platform().System->FileVersion().value_or("0.0.0.0");
}

void BuildInfoStartUp() {
  BuildInfo.Clear();
  AppInfo.AppCode = "???";
  AppInfo.AppRelease.clear();
  AppInfo.AppVersion = GetFileVersion();
  // Only ASCII letters are lowered, so "SvcUpdate.EXE" becomes "svcupdate.exe".
  AppInfo.AppExeName = LowerCaseAscii(ExtractFileName(Platform().System->ExePath()));
  AppInfo.AppId.clear();
  BuildInfo.Add(std::string("Builder Version=") + DOCKRELAY_COMPILER);
  BuildInfo.Add(std::string("Builder Platform=") + DOCKRELAY_TARGET_PLATFORM);
  BuildInfo.Add("Builder Settings=" + BuilderSettings(DOCKRELAY_BUILD_SETTINGS));
}

void BuildInfoShutDown() {
  BuildInfo.Clear();
  AppInfo.AppCode.clear();
  AppInfo.AppRelease.clear();
  AppInfo.AppVersion.clear();
  AppInfo.AppExeName.clear();
  AppInfo.AppId.clear();
}
