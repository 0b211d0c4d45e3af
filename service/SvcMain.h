#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/fileMover.h"
#include "common/recorderDetect.h"
#include "platform/DateTime.h"
#include "platform/Platform.h"
#include "platform/TObject.h"

// The name the service is registered under with the service manager.
inline constexpr char DockRelayServiceName[] = "QuillonDockRelay";

// The recorder relay service: empties recorders into the local queue and flushes the queue into
// the uploader outbox, on one polling loop of timed jobs.
class TQuillonDockRelay : public TObject, public IServiceHandlers {
 public:
  OV_CLASS_NAME(TQuillonDockRelay)

  // The service works through platform's clock, files, drives, event log, service host, desktop,
  // system facts and launcher (and its HTTP client for update checks) and through nothing else;
  // the session log, error reports and site configuration stay the process's. Throws Exception
  // when any of the eight is missing.
  explicit TQuillonDockRelay(const TPlatform& platform);

  void ServiceCreate();
  void ServiceStart(bool& started) override;
  void ServiceExecute() override;
  void ServiceStop(bool& stopped) override;
  void ServiceShutdown() override;

  // One step of ServiceExecute's loop: 200 ms of sleep, a pass, then the host's control requests.
  void LoopStep();
  // One pass of the loop's jobs, each run when its period has gone by since it last ran.
  void LoopPass();
  void LoadPolicySettings();
  void HandleError(const std::exception& e, const std::string& context);
  void ReportWarning(const std::string& text);

  void SetLocalQueue(const std::string& path);
  void SetUploaderOutbox(const std::string& path);
  void FinalSend();

  // Scans the drives; a recorder that came in brings the read forward from now.
  void RecorderDetectJob(TDateTime now);
  // Empties the recorder into the local queue; returns the number of files received. The alert
  // says the recorder is empty only when every recording found on it was moved; otherwise it
  // counts the recordings left behind, also when the read fails.
  int ReadRecorder(const std::string& driveLetter, const std::string& equipment);
  void FileReceived(TfileMover& sender, const std::string& source, const std::string& destination);
  std::string GetScribeId(const std::string& folder);
  void SetTrayState(int index);
  // Device-change event of the system, on the main thread.
  void computerInfoDeviceChange();
  // Completion of an update check, on the main thread: hands over to the updater when the server
  // names another version, unless the program is an installed package (its folder is not written
  // beside it), whose updates come from the package manager.
  void UpdateCheckDone(const std::string& answer);
  void CallUpdater();

  // State that tests and the loop read.
  int TrayState() const { return FTrayState; }
  const std::string& LocalQueue() const { return FLocalQueue; }
  const std::string& UploaderOutbox() const { return FUploaderOutbox; }
  const TRecorderDetect* Detector() const { return FDetector.get(); }

 private:
  // The loop's timed jobs, in the order a pass runs them.
  enum class TJobId { UpdateCheck, RecorderDetect, RecorderRead, FinalSend, Heartbeat };
  struct TTimedJob {
    TDateTime Period;
    void (TQuillonDockRelay::*Run)(TDateTime now);
    // When the job last ran; device changes move the detection's from the main thread.
    std::atomic<TDateTime> Last{0};
  };

  TTimedJob& Job(TJobId id) { return FJobs[static_cast<size_t>(id)]; }
  // Makes the job due delay after now, whenever it last ran.
  void DueIn(TJobId id, TDateTime now, TDateTime delay);
  // Runs work with the tray showing state, and puts back the state before it even when it fails.
  template <typename TWork>
  void WithTrayState(int state, TWork work);
  template <typename TJob>
  void Guarded(const char* context, TJob job);
  // The jobs of the table, as a pass runs them.
  void RunUpdateCheck(TDateTime now);
  void RunRecorderDetect(TDateTime now);
  void RunRecorderRead(TDateTime now);
  void RunFinalSend(TDateTime now);
  void RunHeartbeat(TDateTime now);
  // The red alert of a read that left count recordings on the recorder; none when count is 0.
  void ShowLeftBehind(size_t count);
  // The folder of the service's program, by its own system facts.
  std::string ServiceFolder() const;

  TPlatform FPlatform;
  std::array<TTimedJob, 5> FJobs{{
      {OneHour, &TQuillonDockRelay::RunUpdateCheck},
      {2 * OneMinute, &TQuillonDockRelay::RunRecorderDetect},
      {30 * OneMinute, &TQuillonDockRelay::RunRecorderRead},
      {20 * OneMinute, &TQuillonDockRelay::RunFinalSend},
      {25 * OneMinute, &TQuillonDockRelay::RunHeartbeat},
  }};
  std::string FEquipment;
  int FReceivedCount = 0;
  int FTrayState = 0;
  std::string FLocalQueue;
  std::string FUploaderOutbox;
  // Root folder of the recorder being read; its scribe id file lives there.
  std::string FRecorderRoot;
  // The recorder's id, fetched with its first received file of a read.
  std::optional<std::string> FScribeId;
  std::unique_ptr<TRecorderDetect> FDetector;
  std::unique_ptr<TfileMover> FQueueMover;
  // Update checks call back only while this lives; it goes with the service object.
  std::shared_ptr<const int> FLifetime = std::make_shared<const int>(0);
};
