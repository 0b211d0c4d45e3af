#include "errorreport/OvErrorReporter.h"

#include <cmath>
#include <optional>
#include <random>

#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLib.h"
#include "lib/OvXml.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/WritePlaces.h"

namespace {

// The report's name for the program: code and release when a code is set, else the application
// id, else the executable's name.
std::string ProgramLabel() {
  if (!AppInfo.AppCode.empty() && AppInfo.AppCode != "???")
    return AppInfo.AppCode + AppInfo.AppRelease;
  if (!AppInfo.AppId.empty()) return AppInfo.AppId;
  return AppInfo.AppExeName;
}

// A build-information name as an element name: without blanks, ":", "/", "\", ">" and "<", lower
// case.
std::string MiscElementName(const std::string& name) {
  std::string result;
  for (char c : name)
    if (c != ' ' && c != ':' && c != '/' && c != '\\' && c != '>' && c != '<') result += c;
  return LowerCaseAscii(result);
}

// The workstation's group. A value that cannot be obtained leaves its element empty and the rest
// of the group out; the report itself is still written.
void AddWindowsGroup(TXmlElement& windows) {
  ISystemInfo& system = *Platform().System;
  using TGetter = std::string (ISystemInfo::*)();
  static const std::pair<const char*, TGetter> Entries[] = {
      {"version", &ISystemInfo::OSVersionText}, {"rcompany", &ISystemInfo::RegisteredOrganization},
      {"ruser", &ISystemInfo::RegisteredOwner}, {"pc", &ISystemInfo::ComputerName},
      {"un", &ISystemInfo::UserName},           {"biosname", &ISystemInfo::BiosName},
  };
  for (const auto& [name, getter] : Entries) {
    TXmlElement& element = windows.Add(name);
    try {
      element.Value = (system.*getter)();
    } catch (...) {
      return;
    }
  }
}

TXmlElement ReportDocument(const std::exception* failure, const std::string& comment,
                           const std::string& id) {
  TXmlElement root{"orvaneErrorReport", "", {}};
  root.Add("message", failure ? failure->what() : "-not an exception-");
  root.Add("class", failure ? ExceptionClassName(*failure) : "null");
  if (!comment.empty()) root.Add("comment", comment);
  root.Add("error-uniqueid", id);
  TXmlElement& appid = root.Add("appid");
  appid.Add("appid", AppInfo.AppCode);
  appid.Add("apprel", AppInfo.AppRelease);
  appid.Add("version", AppInfo.AppVersion);
  appid.Add("exename", AppInfo.AppExeName);
  appid.Add("ws1id", AppInfo.AppId);
  TXmlElement& misc = root.Add("misc");
  for (int i = 0; i < BuildInfo.Count(); ++i)
    misc.Add(MiscElementName(BuildInfo.Names(i)), BuildInfo.ValueFromIndex(i));
  AddWindowsGroup(root.Add("windows"));
  return root;
}

// A report whose writing was cut off (the program stopped) stays under its temporary name, which
// the uploader never lists. One this much older than the report just written is not being written.
constexpr TDateTime LeftoverAge = 10 * OneMinute;
constexpr char TemporarySuffix[] = ".overror.tmp";

void ClearLeftoverReports(IFileSystem& files, const std::string& folder, TDateTime written) {
  const std::string suffix = TemporarySuffix;
  for (const TDirEntry& entry : files.ListFolder(folder)) {
    if (entry.IsDirectory || entry.Name.size() <= suffix.size() ||
        entry.Name.compare(entry.Name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string path = folder + PathDelim + entry.Name;
    const std::optional<TDateTime> time = files.LastWriteTime(path);
    if (time && *time < written - LeftoverAge) files.DeleteFile(path);
  }
}

}  // namespace

std::string TOvErrorReporter::NewReportId() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  const long number = std::lround(fraction(generator) * 1023) + 1024;
  const std::string stamp = DateTimeStamp(Platform().Clock->Now());
  return "err_" + ProgramLabel() + "_" + AppInfo.AppVersion + "_" + stamp.substr(0, 8) + "." +
         stamp.substr(8) + "." + std::to_string(number);
}

void TOvErrorReporter::ReportError(const std::exception* failure, const std::string& comment) {
  std::string temporary;
  try {
    const std::string id = NewReportId();
    std::string folder = WritePlaces().Logs;
    folder.pop_back();
    IFileSystem& files = *Platform().Files;
    files.ForceDirectories(folder);
    const std::string path = folder + PathDelim + id + ".overror";
    // Written under a name the uploader does not list, then renamed into place: a pass running
    // meanwhile never posts (and deletes) a report that is only half written.
    temporary = folder + PathDelim + id + TemporarySuffix;
    files.WriteFile(temporary, XmlDocument(ReportDocument(failure, comment, id)));
    if (files.RenameFile(temporary, path)) {
      temporary.clear();
      if (const std::optional<TDateTime> written = files.LastWriteTime(path))
        ClearLeftoverReports(files, folder, *written);
    } else {
      files.DeleteFile(temporary);
    }
  } catch (...) {
    // A report that cannot be written is lost, and what of it was written goes; the service
    // carries on.
    if (!temporary.empty()) Platform().Files->DeleteFile(temporary);
  }
  StartErrorUploader();
}
