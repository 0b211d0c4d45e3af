#include "updater/ServiceUpdater.h"

#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// The password of the traditional ZIP encryption of update packages.
constexpr char ArchivePassword[] = "6382";
// The wait for a state: a check every 500 ms, given up after the 21st check.
constexpr unsigned CheckIntervalMs = 500;
constexpr int LastAttempt = 21;
// An entry made on Unix keeps its file type and permissions in the upper half of its external
// attributes.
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

struct TArchiveCloser {
  // The archive is only read: nothing to write back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TEntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The entry's name without the folders stored in the archive, which may use either separator.
std::string BareName(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Writes the entry's data into path; false when it cannot be read whole (wrong password, damaged
// data, a checksum that does not match) or not written.
bool WriteEntry(zip_t* archive, zip_uint64_t index, const fs::path& path) {
  std::unique_ptr<zip_file_t, TEntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  char buffer[64 * 1024];
  for (;;) {
    // The checksum is compared at the end of the data, so reading on to the end is what proves
    // the entry whole.
    const zip_int64_t read = zip_fread(entry.get(), buffer, sizeof buffer);
    if (read < 0) return false;
    if (read == 0) break;
    if (!out.write(buffer, read)) return false;
  }
  out.close();
  return !out.fail();
}

void ExtractEntry(zip_t* archive, zip_uint64_t index, const fs::path& folder) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) < 0 || !(stat.valid & ZIP_STAT_NAME)) return;
  const std::string name = BareName(stat.name);
  if (name.empty() || name == "." || name == "..") return;

  std::optional<fs::perms> permissions;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX) {
    const uint32_t mode = attributes >> 16;
    // A folder or a link is not a file to install.
    if ((mode & UnixTypeMask) == UnixDirectory || (mode & UnixTypeMask) == UnixSymlink) return;
    if (mode != 0) permissions = static_cast<fs::perms>(mode & UnixPermissionMask);
  }

  const fs::path target = folder / name;
  const fs::path part = folder / (name + ".~svcupdate");
  std::error_code error;
  // A leftover of an interrupted run goes first, so the data never lands where it points.
  fs::remove(part, error);
  if (!WriteEntry(archive, index, part)) {
    fs::remove(part, error);
    return;
  }
  if (!permissions && fs::is_regular_file(fs::symlink_status(target, error)))
    permissions = fs::status(target, error).permissions();
  if (permissions) fs::permissions(part, *permissions, error);
  if (stat.valid & ZIP_STAT_MTIME)
    fs::last_write_time(
        part, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(stat.mtime)),
        error);
  error.clear();
  fs::rename(part, target, error);
  if (error) fs::remove(part, error);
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
  int errorCode = 0;
  std::unique_ptr<zip_t, TArchiveCloser> archive(
      zip_open(archiveName.c_str(), ZIP_RDONLY, &errorCode));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, errorCode);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EServiceUpdaterError("Cannot open the archive " + archiveName + ": " + reason);
  }
  zip_set_default_password(archive.get(), ArchivePassword);

  // The archive lies in the program folder, so the folder exists.
  const fs::path folder(ProgramFolder());
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index)
    ExtractEntry(archive.get(), static_cast<zip_uint64_t>(index), folder);
}
