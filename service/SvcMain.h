#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "common/fileMover.h"
#include "common/recorderDetect.h"
#include "platform/DateTime.h"
#include "platform/IClock.h"
#include "platform/IDesktop.h"
#include "platform/IDrives.h"
#include "platform/IEventLog.h"
#include "platform/IFileSystem.h"
#include "platform/IServiceHost.h"
#include "platform/TObject.h"

// The platform services the relay service works through.
struct TServiceSeams {
  IClock& Clock;
  IFileSystem& Files;
  IDrives& Drives;
  IEventLog& EventLog;
  IServiceHost& Host;
  IDesktop& Desktop;
};

// The recorder relay service: empties recorders into the local queue and flushes the queue into
// the uploader outbox, on one polling loop of timed jobs.
class TQuillonDockRelay : public TObject, public IServiceHandlers {
 public:
  OV_CLASS_NAME(TQuillonDockRelay)

  explicit TQuillonDockRelay(const TServiceSeams& seams);

  void ServiceCreate();
  void ServiceStart(bool& started) override;
  void ServiceExecute() override;
  void ServiceStop(bool& stopped) override;
  void ServiceShutdown() override;

  // One pass of the loop's jobs (without the sleep and the control requests).
  void LoopPass();
  void LoadPolicySettings();
  void HandleError(const std::exception& e, const std::string& context);
  void ReportWarning(const std::string& text);

  void SetLocalQueue(const std::string& path);
  void SetUploaderOutbox(const std::string& path);
  void FinalSend();

  void RecorderDetectJob();
  void ReadRecorder(const std::string& driveLetter, const std::string& equipment);
  void FileReceived(TfileMover& sender, const std::string& source, const std::string& destination);
  std::string GetScribeId(const std::string& folder);
  void SetTrayState(int index);
  // Device-change event of the system, on the main thread.
  void computerInfoDeviceChange();
  // Completion of an update check, on the main thread: hands over to the updater when the server
  // names another version.
  void UpdateCheckDone(const std::string& answer);
  void CallUpdater();

  // State that tests and the loop read.
  int TrayState() const { return FTrayState; }
  const std::string& LocalQueue() const { return FLocalQueue; }
  const std::string& UploaderOutbox() const { return FUploaderOutbox; }
  const TRecorderDetect* Detector() const { return FDetector.get(); }

 private:
  bool Due(TDateTime last, TDateTime period);
  template <typename TJob>
  void Guarded(const char* context, TJob job);

  TServiceSeams FSeams;
  std::string FEquipment;
  int FReceivedCount = 0;
  int FTrayState = 0;
  std::string FLocalQueue;
  std::string FUploaderOutbox;
  TDateTime FLastUpdateCheck = 0;
  // Moved forward by device changes on the main thread, read by the loop.
  std::atomic<TDateTime> FLastRecorderDetect{0};
  TDateTime FLastRecorderRead = 0;
  TDateTime FLastFinalSend = 0;
  TDateTime FLastHeartbeat = 0;
  // Root folder of the recorder being read; its scribe id file lives there.
  std::string FRecorderRoot;
  std::unique_ptr<TRecorderDetect> FDetector;
  std::unique_ptr<TfileMover> FQueueMover;
  // Update checks call back only while this lives; it goes with the service object.
  std::shared_ptr<const int> FLifetime = std::make_shared<const int>(0);
};
