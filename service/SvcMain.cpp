#include "service/SvcMain.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "errorreport/OvErrorReporter.h"
#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "lib/OvWorkstation.h"
#include "lib/OvXml.h"
#include "platform/Exception.h"
#include "platform/WritePlaces.h"
#include "service/OvDesktopAlert.h"
#include "service/globalUtils.h"

namespace {

constexpr TColor AlertRed = 0x5555DD;
constexpr TColor AlertGreen = 0x55DD55;
constexpr TColor AlertCyan = 0xDDDD55;
constexpr TColor FontBlack = 0x000000;
constexpr unsigned AlertMs = 5000;

// The id is about 50 characters; anyone can fill the file on a recorder, so only this much is read.
constexpr size_t ScribeIdReadLimit = 512;

// The first line of the id file. The id is plain ASCII; any other byte (a control character would
// make every .meta ill-formed) becomes "?".
std::string ScribeIdLine(const std::string& head) {
  std::string line = head.substr(0, head.find_first_of("\r\n"));
  for (char& c : line)
    if (c < 0x20 || c > 0x7E) c = '?';
  return line;
}

// A job brought forward runs at the first pass about five seconds later.
constexpr TDateTime BroughtForwardDelay = 5 * OneSecond;
// The first update check follows the service's creation by three minutes.
constexpr TDateTime FirstUpdateCheckDelay = 3 * OneMinute;

std::string RecordersPresent(int count) {
  return "Estão " + std::to_string(count) + " gravador(es) presente(s)";
}

}  // namespace

TQuillonDockRelay::TQuillonDockRelay(const TPlatform& platform) : FPlatform(platform) {
  if (!FPlatform.Clock || !FPlatform.Files || !FPlatform.Drives || !FPlatform.EventLog ||
      !FPlatform.ServiceHost || !FPlatform.Desktop || !FPlatform.System || !FPlatform.Launcher)
    throw Exception(
        "The relay service needs a clock, files, drives, an event log, a service "
        "host, a desktop, the system's facts and a launcher");
  ServiceCreate();
}

void TQuillonDockRelay::ServiceCreate() {
  // The icon shows from the start, blue until the first detection says otherwise.
  SetTrayState(0);
  FDetector.reset();
  for (TTimedJob& job : FJobs) job.Last = 0;
  DueIn(TJobId::UpdateCheck, FPlatform.Clock->Now(), FirstUpdateCheckDelay);
}

std::string TQuillonDockRelay::ServiceFolder() const {
  return ExtractFilePath(FPlatform.System->ExePath());
}

void TQuillonDockRelay::ServiceStart(bool& started) {
  started = false;
  // Before anything else, the error reports included: the process that holds the folder owns
  // them, its recorders and its queue.
  // An installed program is shared by every user: each user's own service holds that user's
  // folders, whose logs folder stands for them all.
  const TWritePlaces places = WritePlacesOf(ServiceFolder());
  std::string claimed = ServiceFolder();
  if (!places.BesideProgram) {
    claimed = places.Logs;
    FPlatform.Files->ForceDirectories(claimed);
  }
  if (!FPlatform.ServiceHost->ClaimProgramFolder(claimed)) {
    const std::string refusal =
        (places.BesideProgram ? "DockRelay runs already on the program folder "
                              : "DockRelay runs already for this user on the folder ") +
        claimed + "; not started";
    LogObjectLine(this, refusal);
    // Run by hand, the log is echoed to the terminal already.
    if (!FPlatform.ServiceHost->Interactive()) std::fprintf(stderr, "%s\n", refusal.c_str());
    try {
      FPlatform.EventLog->Write(TEventType::Error, "ServiceStart: " + refusal);
    } catch (...) {
    }
    return;
  }
  // Reports left from earlier runs leave even when this start fails.
  struct TUploadAtEnd {
    ~TUploadAtEnd() { StartErrorUploader(); }
  } uploadAtEnd;
  try {
    LogObjectLine(this, "Starting service...");
    InitSiteConfig();
    LoadPolicySettings();
    FDetector = std::make_unique<TRecorderDetect>(*FPlatform.Files, *FPlatform.Drives,
                                                  ServiceFolder() + "recorders.sign");
    FQueueMover = std::make_unique<TfileMover>(*FPlatform.Files, *FPlatform.System);
    SetUploaderOutbox(SiteConfig->GetValue("uploaderoutbox"));
    const std::string queue = SiteConfig->GetValue("localqueue");
    SetLocalQueue(queue.empty() ? WritePlacesOf(ServiceFolder()).DefaultQueue : queue);
    LogObjectLine(this, "Starting service OK");
    started = true;
  } catch (const Exception& e) {
    HandleError(e, "ServiceStart");
  }
}

void TQuillonDockRelay::ServiceExecute() {
  while (!FPlatform.ServiceHost->Terminated()) LoopStep();
}

void TQuillonDockRelay::LoopStep() {
  FPlatform.Clock->Sleep(200);
  LoopPass();
  FPlatform.ServiceHost->ProcessRequests();
}

void TQuillonDockRelay::LoopPass() {
  const TDateTime now = FPlatform.Clock->Now();
  for (TTimedJob& job : FJobs) {
    const TDateTime elapsed = now - job.Last;
    // A clock set back (daylight saving, a manual change) must not stall the job.
    if (elapsed <= job.Period && elapsed >= 0) continue;
    job.Last = now;
    (this->*job.Run)(now);
  }
}

void TQuillonDockRelay::DueIn(TJobId id, TDateTime now, TDateTime delay) {
  TTimedJob& job = Job(id);
  job.Last = now - (job.Period - delay);
}

template <typename TJob>
void TQuillonDockRelay::Guarded(const char* context, TJob job) {
  try {
    job();
  } catch (const std::exception& e) {
    HandleError(e, context);
  }
}

template <typename TWork>
void TQuillonDockRelay::WithTrayState(int state, TWork work) {
  const int saved = FTrayState;
  SetTrayState(state);
  try {
    work();
  } catch (...) {
    SetTrayState(saved);
    throw;
  }
  SetTrayState(saved);
}

void TQuillonDockRelay::RunUpdateCheck(TDateTime /*now*/) {
  TOvWebUpdate1Thread::Create(
      FPlatform, AppInfo.AppId, [this](const std::string& answer) { UpdateCheckDone(answer); },
      FLifetime);
  LogObjectLine(this, "Checking for new versions");
}

void TQuillonDockRelay::RunRecorderDetect(TDateTime now) {
  Guarded("RecorderDetect", [this, now] { RecorderDetectJob(now); });
}

void TQuillonDockRelay::RunRecorderRead(TDateTime now) {
  if (!FDetector || FDetector->Recorders.Count() == 0) return;
  Guarded("RecorderRead", [this, now] {
    WithTrayState(0, [this, now] {
      const TStringList recorders = FDetector->Recorders;
      for (int i = 0; i < recorders.Count(); ++i)
        if (ReadRecorder(recorders.Names(i), recorders.ValueFromIndex(i)) > 0)
          DueIn(TJobId::FinalSend, now, BroughtForwardDelay);
    });
  });
}

void TQuillonDockRelay::RunFinalSend(TDateTime /*now*/) {
  Guarded("FinalSend", [this] { WithTrayState(3, [this] { FinalSend(); }); });
}

void TQuillonDockRelay::RunHeartbeat(TDateTime /*now*/) {
  WriteHeartbeat(*FPlatform.Files, *FPlatform.System, FUploaderOutbox);
}

void TQuillonDockRelay::ServiceStop(bool& stopped) {
  LogObjectLine(this, "Stopping service...");
  FDetector.reset();
  LogObjectLine(this, "Stopping service OK");
  stopped = true;
}

void TQuillonDockRelay::ServiceShutdown() {
  LogObjectLine(this, "Shutdown...");
  LogObjectLine(this, "Shutdown OK");
}

void TQuillonDockRelay::LoadPolicySettings() {
  SiteConfig->LoadFromPolicies(DockRelayServiceName);
  LogObjectLine(this, "GPO:" + SiteConfig->Entries.CommaText());
  if (SiteConfig->Entries.Count() == 0) {
    LogObjectLine(this, "GPO settings are empty, reading from .config file...");
    SiteConfig->LoadDefaultConfigFile();
  }
}

void TQuillonDockRelay::HandleError(const std::exception& e, const std::string& context) {
  try {
    LogException(e, context);
  } catch (...) {
  }
  try {
    FPlatform.EventLog->Write(TEventType::Error,
                              context + ": ERROR " + ExceptionClassName(e) + ": " + e.what());
  } catch (...) {
  }
  TOvErrorReporter::ReportError(&e, context);
}

void TQuillonDockRelay::ReportWarning(const std::string& text) {
  try {
    FPlatform.EventLog->Write(TEventType::Warning, "ERRO: " + text);
  } catch (...) {
  }
}

void TQuillonDockRelay::SetLocalQueue(const std::string& path) {
  LogLine("LocalQueue is " + path);
  FLocalQueue = NormalizeFolder(path);
  FQueueMover->CheckFolderAccess(FLocalQueue, "DockRelay::LOCALQUEUE");
  FQueueMover->SetOriginFolder(FLocalQueue);
  LogLine("LocalQueue is accessible and writeable");
}

void TQuillonDockRelay::SetUploaderOutbox(const std::string& path) {
  if (path.empty()) {
    FUploaderOutbox.clear();
    LogLine("WARNING: UploaderOutbox IS UNDEFINED");
    ReportWarning("UPLOADEROUTBOX PATH IS NOT DEFINED");
    return;
  }
  LogLine("UploaderOutbox is: " + path);
  FUploaderOutbox = NormalizeFolder(path);
  FQueueMover->CheckFolderAccess(FUploaderOutbox, "DockRelay::UPLOADEROUTBOX");
  FQueueMover->SetTargetFolder(FUploaderOutbox);
  LogLine("UploaderOutbox is accessible and writeable");
}

void TQuillonDockRelay::FinalSend() {
  if (FUploaderOutbox.empty()) {
    LoadPolicySettings();
    SetUploaderOutbox(SiteConfig->GetValue("uploaderoutbox"));
  }
  SetUploaderOutbox(FUploaderOutbox);
  if (!FUploaderOutbox.empty()) FQueueMover->MoveAll();
}

void TQuillonDockRelay::RecorderDetectJob(TDateTime now) {
  const int before = FDetector->Recorders.Count();
  FDetector->Refresh();
  const int after = FDetector->Recorders.Count();
  if (after < before) {
    LogObjectLine(FDetector.get(), "Recorder out:" + FDetector->Recorders.CommaText());
    ShowDesktopAlert(*FPlatform.Desktop, *FPlatform.System, "Gravador desligado",
                     RecordersPresent(after), AlertRed, FontBlack, AlertMs, 0);
  }
  if (after > before) {
    DueIn(TJobId::RecorderRead, now, BroughtForwardDelay);
    LogObjectLine(FDetector.get(), "Recorder in:" + FDetector->Recorders.CommaText());
    ShowDesktopAlert(*FPlatform.Desktop, *FPlatform.System, "Gravador detectado",
                     RecordersPresent(after), AlertGreen, FontBlack, AlertMs, 0);
  }
  SetTrayState(after >= 1 ? 1 : 2);
}

int TQuillonDockRelay::ReadRecorder(const std::string& driveLetter, const std::string& equipment) {
  FEquipment = equipment;
  FReceivedCount = 0;
  FScribeId.reset();
  TfileMover mover(*FPlatform.Files, *FPlatform.System);
  // The recordings on the recorder, as the mover finds them; each one moved leaves the set, so
  // what stays is what the read found and did not move, whether the read failed or not.
  std::set<std::string> leftBehind;
  mover.SetOnMove([this, &leftBehind](TfileMover& sender, const std::string& source,
                                      const std::string& destination) {
    leftBehind.erase(source);
    FileReceived(sender, source, destination);
  });
  FRecorderRoot = driveLetter.empty() ? "" : FPlatform.Drives->DriveRoot(driveLetter[0]);
  // A recorder pulled out since its detection has no root any more: that is an unreachable
  // drive, not a missing setting.
  if (FRecorderRoot.empty() && !driveLetter.empty())
    throw TfileMover::AccessError("Origin Folder", driveLetter.substr(0, 1) + ":", "EInOutError",
                                  "The drive is no longer available");
  mover.SetOriginFolder(FRecorderRoot);
  mover.SetTargetFolder(FLocalQueue);
  TStringList found;
  ListFolderFiles(*FPlatform.Files, mover.OriginFolder + "*.*", found);
  for (const std::string& path : found.Lines)
    if (mover.IsCandidate(path)) leftBehind.insert(path);
  try {
    mover.MoveAll();
  } catch (...) {
    ShowLeftBehind(leftBehind.size());
    throw;
  }
  if (!leftBehind.empty())
    ShowLeftBehind(leftBehind.size());
  else if (FReceivedCount > 0)
    ShowDesktopAlert(*FPlatform.Desktop, *FPlatform.System, "O gravador pronto",
                     std::to_string(FReceivedCount) + " ficheiros áudio processados." +
                         "O gravador está vazio. Pode voltar a utilizá-lo.",
                     AlertCyan, FontBlack, AlertMs, 0);
  return FReceivedCount;
}

void TQuillonDockRelay::ShowLeftBehind(size_t count) {
  if (count == 0) return;
  ShowDesktopAlert(*FPlatform.Desktop, *FPlatform.System, "Gravador não esvaziado",
                   std::to_string(count) + " ficheiro(s) áudio ficaram no gravador.", AlertRed,
                   FontBlack, AlertMs, 0);
}

void TQuillonDockRelay::FileReceived(TfileMover& sender, const std::string& /*source*/,
                                     const std::string& destination) {
  LogObjectLine(this, "Received: " + destination);
  ++FReceivedCount;
  TXmlElement metadata;
  metadata.Name = "metadata";
  metadata.Add("locationcode", SiteConfig->GetValue("location"));
  metadata.Add("equipment", FEquipment);
  metadata.Add("recorderpc", WorkstationIdentity(*FPlatform.System));
  // The id file stays as it is for the whole read: fetched once, not for every file.
  if (!FScribeId) FScribeId = GetScribeId(FRecorderRoot);
  metadata.Add("recorderid", *FScribeId);
  try {
    // Written aside under the mover's temporary name and renamed, so a reader of the queue never
    // sees half a metadata file, and a leftover is cleared by the next read.
    const std::string meta = destination + ".meta";
    const std::string temporary =
        ExtractFilePath(meta) + sender.TemporaryName(ExtractFileName(meta));
    IFileSystem& files = *FPlatform.Files;
    files.WriteFile(temporary, XmlDocument(metadata));
    if (!files.RenameFile(temporary, meta)) files.DeleteFile(temporary);
  } catch (...) {
    // The received file stays in the queue without its metadata.
  }
}

std::string TQuillonDockRelay::GetScribeId(const std::string& folder) {
  if (folder.empty()) return "";
  try {
    IFileSystem& files = *FPlatform.Files;
    const std::string file = folder + "TELVARAID.DAT";
    const std::string temporary = file + ".tmp";
    if (!files.FileExists(file)) {
      const std::string guid =
          ReplaceAll(ReplaceAll(FPlatform.System->NewGuid(), "{", ""), "}", "");
      const TDateTime now = FPlatform.Clock->Now();
      const TDateTimeParts parts = DecodeDateTime(now);
      char time[8];
      std::snprintf(time, sizeof time, "%02d%02d%02d", parts.Hour, parts.Minute, parts.Second);
      const long long days = static_cast<long long>(std::floor(now - EncodeDateTime(1975, 3, 16)));
      // Written aside and renamed: a recorder pulled out mid-write never keeps an empty id file.
      files.WriteFile(temporary, std::to_string(days) + "-" + time + "-" + guid + "\r\n");
      files.SetHidden(temporary);
      if (!files.RenameFile(temporary, file)) {
        files.DeleteFile(temporary);
        return "";
      }
    }
    // A recorder pulled out mid-write left the temporary behind.
    if (files.FileExists(temporary)) files.DeleteFile(temporary);
    return ScribeIdLine(files.ReadFileHead(file, ScribeIdReadLimit));
  } catch (...) {
    return "";
  }
}

void TQuillonDockRelay::SetTrayState(int index) {
  FTrayState = index;
  FPlatform.Desktop->SetTrayIcon(index);
}

void TQuillonDockRelay::computerInfoDeviceChange() {
  LogObjectLine(this, "Hardware change detected");
  DueIn(TJobId::RecorderDetect, FPlatform.Clock->Now(), BroughtForwardDelay);
}

void TQuillonDockRelay::UpdateCheckDone(const std::string& answer) {
  LogObjectLine(this, "Newest version is " + answer);
  if (answer == "BLOCKED" || answer == "UNKNOWN" || answer.empty() || answer == AppInfo.AppVersion)
    return;
  // An installed package cannot replace its own files: svcupdate would fail at every check.
  if (!WritePlacesOf(ServiceFolder()).BesideProgram) {
    LogObjectLine(this, "Updates of this installation come from the package manager");
    return;
  }
  LogLine("upgrading from " + AppInfo.AppVersion + " to " + answer);
  CallUpdater();
}

void TQuillonDockRelay::CallUpdater() {
  LogObjectLine(this, "calling updater...");
  // The updater carries the service program's own extension: none on Linux, ".exe" on Windows.
  const std::string updater =
      ServiceFolder() + "svcupdate" + ExtractFileExt(FPlatform.System->ExePath());
  ShellOpen(*FPlatform.Launcher, updater, AppInfo.AppId + " " + DockRelayServiceName);
  LogObjectLine(this, updater + " executed.");
}
