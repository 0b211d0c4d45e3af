#include "updater/ServiceUpdater.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "platform/Platform.h"
#include "updater/ZipArchive.h"

namespace {

// The password of the traditional ZIP encryption of update packages.
constexpr char ArchivePassword[] = "6382";
// The wait for a state: a check every 500 ms, given up after the 21st check.
constexpr unsigned CheckIntervalMs = 500;
constexpr int LastAttempt = 21;
// The Unix mode of an entry made on Unix: its file type and permission bits.
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixDirectory = 0040000;
constexpr uint32_t UnixSymlink = 0120000;
constexpr uint32_t UnixPermissionMask = 0777;

IServiceControl& PlatformServiceControl() {
  if (!Platform().ServiceControl) throw Exception("No service control on this platform");
  return *Platform().ServiceControl;
}

IClock& PlatformClock() {
  if (!Platform().Clock) throw Exception("No clock on this platform");
  return *Platform().Clock;
}

// The entry's name without the folders stored in the archive, which may use either separator.
std::string BareName(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Writes the entry's data into path; false when it cannot be read whole (wrong password, damaged
// data, a checksum that does not match) or not written.
bool WriteEntry(const TZipArchive& archive, int64_t index, IFileSystem& files,
                const std::string& path) {
  try {
    const std::unique_ptr<IFileWriter> out = files.CreateWriter(path);
    if (!archive.Read(index, [&](std::string_view piece) { out->Write(piece); })) return false;
    out->Close();
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

void ExtractEntry(const TZipArchive& archive, int64_t index, IFileSystem& files,
                  const std::string& folder) {
  const std::optional<TZipEntry> entry = archive.Entry(index);
  if (!entry) return;
  const std::string name = BareName(entry->Name);
  if (name.empty() || name == "." || name == "..") return;

  std::optional<uint32_t> permissions;
  if (entry->UnixMode) {
    const uint32_t mode = *entry->UnixMode;
    // A folder or a link is not a file to install.
    if ((mode & UnixTypeMask) == UnixDirectory || (mode & UnixTypeMask) == UnixSymlink) return;
    if (mode != 0) permissions = mode & UnixPermissionMask;
  }

  const std::string target = folder + name;
  const std::string part = target + ".~svcupdate";
  // A leftover of an interrupted run goes first, so the data never lands where it points.
  files.DeleteFile(part);
  if (!WriteEntry(archive, index, files, part)) {
    files.DeleteFile(part);
    return;
  }
  // An installed link is replaced, not followed: it gives no permissions.
  if (!permissions) permissions = files.Permissions(target);
  if (permissions) files.SetPermissions(part, *permissions);
  if (entry->Modified) files.SetLastWriteTime(part, *entry->Modified);
  if (!files.RenameFile(part, target)) files.DeleteFile(part);
}

}  // namespace

TWUServiceUpdater::TWUServiceUpdater(std::string applicationId, std::string serviceName)
    : TWUServiceUpdater(std::move(applicationId), std::move(serviceName), PlatformServiceControl(),
                        PlatformClock()) {}

TWUServiceUpdater::TWUServiceUpdater(std::string applicationId, std::string serviceName,
                                     IServiceControl& control, IClock& clock)
    : FApplicationId(std::move(applicationId)),
      FServiceName(std::move(serviceName)),
      FControl(control),
      FClock(clock) {}

void TWUServiceUpdater::Run() {
  DownloadPackage();
  StopService();
  try {
    UnpackPackage();
  } catch (...) {
    StartService();
    throw;
  }
  StartService();
}

void TWUServiceUpdater::StopService() {
  LogObjectLine(this, "StopService:...");
  LogObjectLine(this, FControl.SendStopControl(FServiceName) ? "  1" : "  0");
  WaitForState(ServiceStopped);
  LogObjectLine(this, "StopService: Done");
}

void TWUServiceUpdater::StartService() {
  LogObjectLine(this, "StartService:...");
  LogObjectLine(this, FControl.StartServiceByName(FServiceName) ? "  1" : "  0");
  WaitForState(ServiceRunning);
  LogObjectLine(this, "StartService: Done");
}

void TWUServiceUpdater::WaitForState(uint8_t wanted) {
  uint8_t state = ServiceStateUnreadable;
  int attempt = 0;
  do {
    state = FControl.GetServiceState(FServiceName);
    ++attempt;
    LogObjectLine(
        this, "  checking status " + std::to_string(state) + " attempt " + std::to_string(attempt));
    FClock.Sleep(CheckIntervalMs);
  } while (state != ServiceStateUnreadable && state != wanted && attempt < LastAttempt);
}

std::string TWUServiceUpdater::ArchiveFileName() const {
  if (FApplicationId.empty() || FApplicationId == "." || FApplicationId == ".." ||
      FApplicationId.find_first_of("/\\") != std::string::npos)
    throw EServiceUpdaterError("Invalid application id '" + FApplicationId + "'");
  return ProgramFolder() + FApplicationId + ".zip";
}

void TWUServiceUpdater::DownloadPackage() {
  const std::string archive = ArchiveFileName();
  if (!Platform().Http) throw Exception("No HTTP client on this platform");
  IFileSystem& files = *Platform().Files;
  if (files.FileExists(archive)) files.DeleteFile(archive);
  Platform().Http->Download(UpdateBaseURL + FApplicationId + ".pkg", archive);
}

void TWUServiceUpdater::UnpackPackage() {
  const std::string archiveName = ArchiveFileName();
  std::optional<TZipArchive> archive;
  try {
    archive.emplace(archiveName, ArchivePassword);
  } catch (const EZipArchiveError& e) {
    throw EServiceUpdaterError("Cannot open the archive " + archiveName + ": " + e.Message());
  }
  // The archive lies in the program folder, so the folder exists.
  const std::string folder = ProgramFolder();
  IFileSystem& files = *Platform().Files;
  const int64_t count = archive->Count();
  for (int64_t index = 0; index < count; ++index) ExtractEntry(*archive, index, files, folder);
}
