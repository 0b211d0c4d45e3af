#include "updater/ServiceUpdater.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "updater/ZipArchive.h"

namespace {

// The password of the traditional ZIP encryption of update packages.
constexpr char ArchivePassword[] = "6382";
// The wait for a state: a check every 500 ms, given up after the 21st check.
constexpr unsigned CheckIntervalMs = 500;
constexpr int LastAttempt = 21;
// The Unix mode of an entry made on Unix: its file type and permission bits.
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixRegular = 0100000;
constexpr uint32_t UnixPermissionMask = 0777;
// An installed program file must stay readable and replaceable by its owner.
constexpr uint32_t OwnerReadWrite = 0600;
// An entry's new data waits under its target's name + "." + its index + NewSuffix until every
// entry is unpacked; the file it replaces waits under OldSuffix until every one is in place.
constexpr std::string_view NewSuffix = ".~svcupdate";
constexpr std::string_view OldSuffix = ".~svcold";

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The entry's name without the folders stored in the archive, which may use either separator.
std::string BareName(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Windows opens a device, not a file, for these names, with any extension.
bool IsDeviceName(const std::string& name) {
  const std::string stem = UpperCaseAscii(name.substr(0, name.find('.')));
  static const std::array<std::string_view, 4> Devices{"CON", "PRN", "AUX", "NUL"};
  if (std::find(Devices.begin(), Devices.end(), stem) != Devices.end()) return true;
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Why the entry stored as name must not be installed, on any platform: a name that could point
// outside the program folder there, or to another file than its own; empty when it may.
std::string RefusalOf(const std::string& name) {
  if (name.empty()) return "no file name";
  if (name.find(':') != std::string::npos) return "a drive or a colon";
  if (name[0] == '/' || name[0] == '\\') return "an absolute path";
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end - start) == "..") return "a parent folder";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string bare = BareName(name);
  if (bare.empty() || bare == ".") return "no file name";
  for (const char c : bare)
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      return "a character Windows refuses in file names";
  // Windows drops them, installing the entry under another name.
  if (bare.back() == '.' || bare.back() == ' ') return "a trailing dot or blank";
  if (IsDeviceName(bare)) return "a device name";
  if (EndsWith(bare, NewSuffix) || EndsWith(bare, OldSuffix)) return "the name of a temporary";
  return {};
}

// The name as a log line can show it: control characters become "?".
std::string Printable(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  return name;
}

// One entry to install.
struct TInstall {
  std::string Name;
  std::string Target;
  std::string New;
  std::string Old;
  std::optional<uint32_t> Permissions;
  std::optional<TDateTime> Modified;
  bool Replaced = false;
};

// Flushes written files to disk and closes them on a few threads of its own while the next
// entries are unpacked. The file system commits flushes that wait together in one go, where one
// flush after another would each wait for a commit of its own: most of an unpack's time.
class TFlusher {
 public:
  TFlusher() {
    for (unsigned i = 0; i < Threads; ++i) FThreads.emplace_back([this] { Work(); });
  }
  ~TFlusher() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWork.notify_all();
    for (std::thread& thread : FThreads) thread.join();
  }
  TFlusher(const TFlusher&) = delete;
  TFlusher& operator=(const TFlusher&) = delete;

  // Flushes and closes writer, the file of install position; waits while many are open already.
  void Add(size_t position, std::unique_ptr<IFileWriter> writer) {
    std::unique_lock lock(FLock);
    FRoom.wait(lock, [this] { return FPending < MaxOpen; });
    FQueue.emplace_back(position, std::move(writer));
    ++FPending;
    FWork.notify_one();
  }
  // Waits until every file added is flushed and closed; the first position whose file could not
  // be, with the reason, if any.
  std::optional<std::pair<size_t, std::string>> Finish() {
    std::unique_lock lock(FLock);
    FRoom.wait(lock, [this] { return FPending == 0; });
    if (FFailures.empty()) return std::nullopt;
    return *FFailures.begin();
  }

 private:
  static constexpr unsigned Threads = 8;
  // Files written and not yet closed, so that a package of many entries never holds many open.
  static constexpr size_t MaxOpen = 4 * Threads;

  std::mutex FLock;
  // A file to flush has come, or the flusher is ending.
  std::condition_variable FWork;
  // A file is closed.
  std::condition_variable FRoom;
  std::deque<std::pair<size_t, std::unique_ptr<IFileWriter>>> FQueue;
  size_t FPending = 0;
  bool FStop = false;
  std::map<size_t, std::string> FFailures;
  std::vector<std::thread> FThreads;

  void Work() {
    for (;;) {
      std::pair<size_t, std::unique_ptr<IFileWriter>> job;
      {
        std::unique_lock lock(FLock);
        FWork.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return;
        job = std::move(FQueue.front());
        FQueue.pop_front();
      }
      std::string reason;
      try {
        job.second->Flush();
        job.second->Close();
      } catch (const EInOutError& e) {
        reason = e.Message();
      }
      job.second.reset();
      {
        std::lock_guard lock(FLock);
        if (!reason.empty()) FFailures.emplace(job.first, reason);
        --FPending;
      }
      // Both the producer waiting for room and Finish wait on it.
      FRoom.notify_all();
    }
  }
};

// Writes the entry's data into path and hands the file to flusher as install position; the reason
// when it cannot be read whole (wrong password, damaged data, a checksum that does not match) or
// not written, empty when done.
std::string WriteEntry(const TZipArchive& archive, int64_t index, IFileSystem& files,
                       const std::string& path, TFlusher& flusher, size_t position) {
  try {
    std::unique_ptr<IFileWriter> out = files.CreateWriter(path);
    if (!archive.Read(index, [&](std::string_view piece) { out->Write(piece); }))
      return "wrong password or damaged data";
    flusher.Add(position, std::move(out));
    return {};
  } catch (const EInOutError& e) {
    return e.Message();
  }
}

}  // namespace

TWUServiceUpdater::TWUServiceUpdater(std::string applicationId, std::string serviceName,
                                     const TPlatform& platform, std::optional<TPublicKey> updateKey)
    : FApplicationId(std::move(applicationId)),
      FServiceName(std::move(serviceName)),
      FPlatform(platform),
      FUpdateKey(updateKey) {
  if (!FPlatform.ServiceControl || !FPlatform.Clock || !FPlatform.Files || !FPlatform.Http ||
      !FPlatform.System)
    throw Exception(
        "The service updater needs a service control, a clock, files, an HTTP client and the "
        "system's facts");
}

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
  LogObjectLine(this, FPlatform.ServiceControl->SendStopControl(FServiceName) ? "  1" : "  0");
  WaitForState(ServiceStopped);
  LogObjectLine(this, "StopService: Done");
}

void TWUServiceUpdater::StartService() {
  LogObjectLine(this, "StartService:...");
  LogObjectLine(this, FPlatform.ServiceControl->StartServiceByName(FServiceName) ? "  1" : "  0");
  WaitForState(ServiceRunning);
  LogObjectLine(this, "StartService: Done");
}

void TWUServiceUpdater::WaitForState(uint8_t wanted) {
  uint8_t state = ServiceStateUnreadable;
  int attempt = 0;
  do {
    state = FPlatform.ServiceControl->GetServiceState(FServiceName);
    ++attempt;
    LogObjectLine(
        this, "  checking status " + std::to_string(state) + " attempt " + std::to_string(attempt));
    FPlatform.Clock->Sleep(CheckIntervalMs);
  } while (state != ServiceStateUnreadable && state != wanted && attempt < LastAttempt);
}

std::string TWUServiceUpdater::ProgramFolder() const {
  return ExtractFilePath(FPlatform.System->ExePath());
}

std::string TWUServiceUpdater::ArchiveFileName() const {
  if (FApplicationId.empty() || FApplicationId == "." || FApplicationId == ".." ||
      FApplicationId.find_first_of("/\\") != std::string::npos)
    throw EServiceUpdaterError("Invalid application id '" + FApplicationId + "'");
  return ProgramFolder() + FApplicationId + ".zip";
}

std::string TWUServiceUpdater::SignatureFileName() const {
  return ArchiveFileName() + ".sig";
}

void TWUServiceUpdater::DownloadPackage() {
  const std::string archive = ArchiveFileName();
  if (FPlatform.Files->FileExists(archive)) FPlatform.Files->DeleteFile(archive);
  FPlatform.Http->Download(UpdateBaseURL + FApplicationId + ".pkg", archive);
  if (!FUpdateKey) return;
  const std::string signatureFile = SignatureFileName();
  if (FPlatform.Files->FileExists(signatureFile)) FPlatform.Files->DeleteFile(signatureFile);
  try {
    FPlatform.Http->Download(UpdateBaseURL + FApplicationId + ".pkg.sig", signatureFile);
  } catch (const EHttpError& e) {
    Refuse("there is no signature (" + e.Message() + ")");
  }
  VerifyPackage();
}

void TWUServiceUpdater::VerifyPackage() {
  if (!FUpdateKey) throw EServiceUpdaterError("No key to verify packages with");
  IFileSystem& files = *FPlatform.Files;
  FVerifiedPackage.reset();
  // A signature has a fixed size: a longer answer is no signature and is not read whole.
  const std::string signature = files.ReadFileHead(SignatureFileName(), SignatureBytes + 1);
  // Read once: these very bytes are checked and, when they pass, unpacked.
  std::string package = files.ReadFile(ArchiveFileName());
  if (signature.size() != SignatureBytes)
    Refuse("the signature is not " + std::to_string(SignatureBytes) + " bytes long");
  if (!SignatureVerifies(package, signature, *FUpdateKey)) Refuse("the signature does not verify");
  FVerifiedPackage = std::move(package);
  LogObjectLine(this, "DownloadPackage: the signature verifies");
}

void TWUServiceUpdater::Refuse(const std::string& reason) {
  FPlatform.Files->DeleteFile(ArchiveFileName());
  FPlatform.Files->DeleteFile(SignatureFileName());
  LogObjectLine(this, "DownloadPackage: " + reason + "; the package is refused");
  throw EServiceUpdaterError("The package " + FApplicationId + ".pkg is refused: " + reason);
}

void TWUServiceUpdater::UnpackPackage() {
  const std::string archiveName = ArchiveFileName();
  std::optional<TZipArchive> archive;
  if (FUpdateKey && !FVerifiedPackage)
    throw EServiceUpdaterError("No package of " + archiveName + " has a verified signature");
  try {
    if (FVerifiedPackage)
      archive.emplace(TZipBytes{*FVerifiedPackage}, ArchivePassword);
    else
      archive.emplace(archiveName, ArchivePassword);
  } catch (const EZipArchiveError& e) {
    throw EServiceUpdaterError("Cannot open the archive " + archiveName + ": " + e.Message());
  }
  // The archive lies in the program folder, so the folder exists.
  const std::string folder = ProgramFolder();
  IFileSystem& files = *FPlatform.Files;
  std::vector<TInstall> installs;
  TFlusher flusher;
  // Deletes the new data unpacked so far, once no file is open; the error that ends the update
  // with the installation unchanged.
  const auto failure = [&](const std::string& name, const std::string& reason) {
    flusher.Finish();
    for (const TInstall& install : installs) files.DeleteFile(install.New);
    LogObjectLine(this, "UnpackPackage: the entry '" + Printable(name) +
                            "' could not be unpacked (" + reason + "); nothing was installed");
    return EServiceUpdaterError("The entry '" + Printable(name) + "' of " + archiveName +
                                " could not be unpacked; nothing was installed");
  };
  const int64_t count = archive->Count();
  for (int64_t index = 0; index < count; ++index) {
    const std::optional<TZipEntry> entry = archive->Entry(index);
    if (!entry) throw failure("#" + std::to_string(index + 1), "its record cannot be read");
    if (entry->Folder) continue;
    const std::string& name = entry->Name;
    const std::string refusal = RefusalOf(name);
    if (!refusal.empty()) {
      LogObjectLine(this, "UnpackPackage: skipped the entry '" + Printable(name) +
                              "': its name holds " + refusal);
      continue;
    }
    TInstall install;
    install.Name = name;
    install.Modified = entry->Modified;
    if (entry->UnixMode && *entry->UnixMode != 0) {
      const uint32_t mode = *entry->UnixMode;
      // A link or a device is no program file; a mode without a type is a plain file's.
      if ((mode & UnixTypeMask) != UnixRegular && (mode & UnixTypeMask) != 0) {
        LogObjectLine(
            this, "UnpackPackage: skipped the entry '" + Printable(name) + "': not a plain file");
        continue;
      }
      install.Permissions = (mode & UnixPermissionMask) | OwnerReadWrite;
    }
    install.Target = folder + BareName(name);
    // Per entry, so that two entries of one name (or of names one in letter case, where the file
    // system ignores case) each have their own.
    install.New = install.Target + "." + std::to_string(index) + std::string(NewSuffix);
    install.Old = install.Target + "." + std::to_string(index) + std::string(OldSuffix);
    // A leftover of an interrupted run goes first, so the data never lands where it points.
    files.DeleteFile(install.New);
    installs.push_back(install);
    const std::string reason =
        WriteEntry(*archive, index, files, install.New, flusher, installs.size() - 1);
    if (!reason.empty()) {
      // An earlier entry whose file could not be flushed failed first.
      const std::optional<std::pair<size_t, std::string>> flushFailure = flusher.Finish();
      if (flushFailure) throw failure(installs[flushFailure->first].Name, flushFailure->second);
      throw failure(name, reason);
    }
  }
  if (const std::optional<std::pair<size_t, std::string>> flushFailure = flusher.Finish())
    throw failure(installs[flushFailure->first].Name, flushFailure->second);
  // Each file is closed now, so that nothing written later changes its time.
  for (TInstall& install : installs) {
    // An installed link is replaced, not followed: it gives no permissions.
    if (!install.Permissions) install.Permissions = files.Permissions(install.Target);
    if (install.Permissions) files.SetPermissions(install.New, *install.Permissions);
    if (install.Modified) files.SetLastWriteTime(install.New, *install.Modified);
  }

  // Every entry is unpacked: into place now, each file replaced kept aside until all are, so that
  // a target that cannot be replaced puts back the ones before it.
  const auto undo = [&](size_t done) {
    for (size_t j = done; j-- > 0;) {
      if (installs[j].Replaced)
        files.RenameFile(installs[j].Old, installs[j].Target);
      else
        files.DeleteFile(installs[j].Target);
    }
  };
  for (size_t i = 0; i < installs.size(); ++i) {
    TInstall& install = installs[i];
    if (files.FileExists(install.Target)) {
      if (!files.RenameFile(install.Target, install.Old)) {
        undo(i);
        throw failure(install.Name, "the installed file cannot be replaced");
      }
      install.Replaced = true;
    }
    if (!files.RenameFile(install.New, install.Target)) {
      if (install.Replaced) files.RenameFile(install.Old, install.Target);
      undo(i);
      throw failure(install.Name, "it cannot take the place of the installed file");
    }
  }
  // The renames are done and stay so even when their flush fails.
  files.FlushFolder(folder);
  // A program file still running (svcupdate's own, on Windows) cannot be deleted and stays behind
  // under its temporary name.
  for (const TInstall& install : installs)
    if (install.Replaced) files.DeleteFile(install.Old);
}
