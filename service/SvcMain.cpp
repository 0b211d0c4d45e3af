#include "service/SvcMain.h"

#include <cmath>
#include <cstdio>

#include "errorreport/OvErrorReporter.h"
#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "lib/OvWorkstation.h"
#include "lib/OvXml.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "service/OvDesktopAlert.h"
#include "service/globalUtils.h"

namespace {

constexpr char ServiceName[] = "QuillonDockRelay";

constexpr TColor AlertRed = 0x5555DD;
constexpr TColor AlertGreen = 0x55DD55;
constexpr TColor AlertCyan = 0xDDDD55;
constexpr TColor FontBlack = 0x000000;
constexpr unsigned AlertMs = 5000;

// Brought-forward jobs run at the first pass about five seconds later.
constexpr TDateTime FiveSecondsShort = 5 * OneSecond;

std::string RecordersPresent(int count) {
  return "Estão " + std::to_string(count) + " gravador(es) presente(s)";
}

}  // namespace

TQuillonDockRelay::TQuillonDockRelay(const TServiceSeams& seams) : FSeams(seams) {
  ServiceCreate();
}

void TQuillonDockRelay::ServiceCreate() {
  FDetector.reset();
  FLastUpdateCheck = FSeams.Clock.Now() - 57 * OneMinute;
  FLastRecorderDetect = 0;
  FLastRecorderRead = 0;
  FLastFinalSend = 0;
  FLastHeartbeat = 0;
}

void TQuillonDockRelay::ServiceStart(bool& started) {
  started = false;
  // Reports left from earlier runs leave even when this start fails.
  struct TUploadAtEnd {
    ~TUploadAtEnd() { StartErrorUploader(); }
  } uploadAtEnd;
  try {
    LogObjectLine(this, "Starting service...");
    InitSiteConfig();
    LoadPolicySettings();
    FDetector = std::make_unique<TRecorderDetect>(FSeams.Files, FSeams.Drives,
                                                  ProgramFolder() + "recorders.sign");
    FQueueMover = std::make_unique<TfileMover>(FSeams.Files);
    SetUploaderOutbox(SiteConfig->GetValue("uploaderoutbox"));
    const std::string queue = SiteConfig->GetValue("localqueue");
    SetLocalQueue(queue.empty() ? ProgramFolder() + "localqueue" : queue);
    LogObjectLine(this, "Starting service OK");
    started = true;
  } catch (const Exception& e) {
    HandleError(e, "ServiceStart");
  }
}

void TQuillonDockRelay::ServiceExecute() {
  while (!FSeams.Host.Terminated()) {
    FSeams.Clock.Sleep(200);
    LoopPass();
    FSeams.Host.ProcessRequests();
  }
}

bool TQuillonDockRelay::Due(TDateTime last, TDateTime period) {
  const TDateTime elapsed = FSeams.Clock.Now() - last;
  // A clock set back (daylight saving, a manual change) must not stall the job.
  return elapsed > period || elapsed < 0;
}

template <typename TJob>
void TQuillonDockRelay::Guarded(const char* context, TJob job) {
  try {
    job();
  } catch (const std::exception& e) {
    HandleError(e, context);
  }
}

void TQuillonDockRelay::LoopPass() {
  if (Due(FLastUpdateCheck, OneHour)) {
    FLastUpdateCheck = FSeams.Clock.Now();
    TOvWebUpdate1Thread::Create(
        AppInfo.AppId, [this](const std::string& answer) { UpdateCheckDone(answer); }, FLifetime);
    LogObjectLine(this, "Checking for new versions");
  }
  if (Due(FLastRecorderDetect, 2 * OneMinute)) {
    FLastRecorderDetect = FSeams.Clock.Now();
    Guarded("RecorderDetect", [this] { RecorderDetectJob(); });
  }
  if (Due(FLastRecorderRead, 30 * OneMinute)) {
    FLastRecorderRead = FSeams.Clock.Now();
    if (FDetector && FDetector->Recorders.Count() > 0) {
      Guarded("RecorderRead", [this] {
        const int saved = FTrayState;
        SetTrayState(0);
        try {
          const TStringList recorders = FDetector->Recorders;
          for (int i = 0; i < recorders.Count(); ++i)
            ReadRecorder(recorders.Names(i), recorders.ValueFromIndex(i));
        } catch (...) {
          SetTrayState(saved);
          throw;
        }
        SetTrayState(saved);
      });
    }
  }
  if (Due(FLastFinalSend, 20 * OneMinute)) {
    FLastFinalSend = FSeams.Clock.Now();
    Guarded("FinalSend", [this] {
      const int saved = FTrayState;
      SetTrayState(3);
      try {
        FinalSend();
      } catch (...) {
        SetTrayState(saved);
        throw;
      }
      SetTrayState(saved);
    });
  }
  if (Due(FLastHeartbeat, 25 * OneMinute)) {
    WriteHeartbeat(FUploaderOutbox);
    FLastHeartbeat = FSeams.Clock.Now();
  }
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
  SiteConfig->LoadFromPolicies(ServiceName);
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
    FSeams.EventLog.Write(TEventType::Error,
                          context + ": ERROR " + ExceptionClassName(e) + ": " + e.what());
  } catch (...) {
  }
  TOvErrorReporter::ReportError(&e, context);
}

void TQuillonDockRelay::ReportWarning(const std::string& text) {
  try {
    FSeams.EventLog.Write(TEventType::Warning, "ERRO: " + text);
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

void TQuillonDockRelay::RecorderDetectJob() {
  const int before = FDetector->Recorders.Count();
  FDetector->Refresh();
  const int after = FDetector->Recorders.Count();
  if (after < before) {
    LogObjectLine(FDetector.get(), "Recorder out:" + FDetector->Recorders.CommaText());
    ShowDesktopAlert("Gravador desligado", RecordersPresent(after), AlertRed, FontBlack, AlertMs,
                     0);
  }
  if (after > before) {
    FLastRecorderRead = FSeams.Clock.Now() - (30 * OneMinute - FiveSecondsShort);
    LogObjectLine(FDetector.get(), "Recorder in:" + FDetector->Recorders.CommaText());
    ShowDesktopAlert("Gravador detectado", RecordersPresent(after), AlertGreen, FontBlack, AlertMs,
                     0);
  }
  SetTrayState(after >= 1 ? 1 : 2);
}

void TQuillonDockRelay::ReadRecorder(const std::string& driveLetter, const std::string& equipment) {
  FEquipment = equipment;
  FReceivedCount = 0;
  TfileMover mover(FSeams.Files);
  mover.SetOnMove(
      [this](TfileMover& sender, const std::string& source, const std::string& destination) {
        FileReceived(sender, source, destination);
      });
  FRecorderRoot = driveLetter.empty() ? "" : FSeams.Drives.DriveRoot(driveLetter[0]);
  mover.SetOriginFolder(FRecorderRoot);
  mover.SetTargetFolder(FLocalQueue);
  mover.MoveAll();
  if (FReceivedCount > 0) {
    FLastFinalSend = FSeams.Clock.Now() - (20 * OneMinute - FiveSecondsShort);
    ShowDesktopAlert("O gravador pronto",
                     std::to_string(FReceivedCount) + " ficheiros áudio processados." +
                         "O gravador está vazio. Pode voltar a utilizá-lo.",
                     AlertCyan, FontBlack, AlertMs, 0);
  }
}

void TQuillonDockRelay::FileReceived(TfileMover& /*sender*/, const std::string& /*source*/,
                                     const std::string& destination) {
  LogObjectLine(this, "Received: " + destination);
  ++FReceivedCount;
  TXmlElement metadata;
  metadata.Name = "metadata";
  metadata.Add("locationcode", SiteConfig->GetValue("location"));
  metadata.Add("equipment", FEquipment);
  metadata.Add("recorderpc", WorkstationIdentity());
  metadata.Add("recorderid", GetScribeId(FRecorderRoot));
  try {
    // Written aside under the mover's temporary name and renamed, so a reader of the queue never
    // sees half a metadata file, and a leftover is cleared by the next read.
    const std::string meta = destination + ".meta";
    const std::string temporary =
        ExtractFilePath(meta) + TfileMover::TemporaryName(ExtractFileName(meta));
    FSeams.Files.WriteFile(temporary, XmlDocument(metadata));
    if (!FSeams.Files.RenameFile(temporary, meta)) FSeams.Files.DeleteFile(temporary);
  } catch (...) {
    // The received file stays in the queue without its metadata.
  }
}

std::string TQuillonDockRelay::GetScribeId(const std::string& folder) {
  if (folder.empty()) return "";
  try {
    IFileSystem& files = FSeams.Files;
    const std::string file = folder + "TELVARAID.DAT";
    if (!files.FileExists(file)) {
      const std::string guid =
          ReplaceAll(ReplaceAll(Platform().System->NewGuid(), "{", ""), "}", "");
      const TDateTime now = FSeams.Clock.Now();
      const TDateTimeParts parts = DecodeDateTime(now);
      char time[8];
      std::snprintf(time, sizeof time, "%02d%02d%02d", parts.Hour, parts.Minute, parts.Second);
      const long long days = static_cast<long long>(std::floor(now - EncodeDateTime(1975, 3, 16)));
      // Written aside and renamed: a recorder pulled out mid-write never keeps an empty id file.
      const std::string temporary = file + ".tmp";
      files.WriteFile(temporary, std::to_string(days) + "-" + time + "-" + guid + "\r\n");
      files.SetHidden(temporary);
      if (!files.RenameFile(temporary, file)) {
        files.DeleteFile(temporary);
        return "";
      }
    }
    TStringList lines;
    lines.SetText(files.ReadFile(file));
    return lines.Count() > 0 ? lines.Lines[0] : "";
  } catch (...) {
    return "";
  }
}

void TQuillonDockRelay::SetTrayState(int index) {
  FTrayState = index;
  FSeams.Desktop.SetTrayIcon(index);
}

void TQuillonDockRelay::computerInfoDeviceChange() {
  LogObjectLine(this, "Hardware change detected");
  FLastRecorderDetect = FSeams.Clock.Now() - (2 * OneMinute - FiveSecondsShort);
}

void TQuillonDockRelay::UpdateCheckDone(const std::string& answer) {
  LogObjectLine(this, "Newest version is " + answer);
  if (answer == "BLOCKED" || answer == "UNKNOWN" || answer.empty() || answer == AppInfo.AppVersion)
    return;
  LogLine("upgrading from " + AppInfo.AppVersion + " to " + answer);
  CallUpdater();
}

void TQuillonDockRelay::CallUpdater() {
  LogObjectLine(this, "calling updater...");
  // The updater carries the service program's own extension: none on Linux, ".exe" on Windows.
  const std::string updater =
      ProgramFolder() + "svcupdate" + ExtractFileExt(Platform().System->ExePath());
  ShellOpen(updater, AppInfo.AppId + " " + ServiceName);
  LogObjectLine(this, updater + " executed.");
}
