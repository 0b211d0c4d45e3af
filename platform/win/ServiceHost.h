#pragma once
#include "platform/win/WinApi.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/IServiceHost.h"
#include "platform/ServiceHostCore.h"

// The service host on Windows: an own-process Win32 service under the service control manager, or
// a plain foreground process when started by hand.
//
// Run without arguments serves the main thread's message loop on the calling thread while a second
// thread calls StartServiceCtrlDispatcher. Under the service control manager the service's main
// function reports START_PENDING, runs ServiceStart and, when it succeeds, reports RUNNING (stop
// and shutdown accepted, no pause) and runs ServiceExecute; a failed start reports STOPPED with a
// service-specific exit code of 1. Started by hand, the dispatcher cannot reach the manager and the
// same thread runs the service in the foreground, Ctrl-C (or closing the console) being a stop
// request. A stop or shutdown control is a pending request that ProcessRequests delivers on the
// service thread; further requests while one is pending change nothing, except that a shutdown
// replaces a pending stop.
//
// The main thread owns a hidden top-level window: every WM_DEVICECHANGE it receives is one call of
// the device-change handler. Without a display (Wine under no X server) the window cannot be
// created; the service runs all the same. Under the service control manager, which starts it in
// session 0 where no broadcast reaches it, the service also registers its status handle for the
// arrival and removal of volumes: each such SERVICE_CONTROL_DEVICEEVENT is one call of the handler
// on the main thread as well. Posted work wakes the loop through an event, so it runs with or
// without the window.
//
// "/install" creates the service (automatic start, interacting with the desktop, this executable
// as its program), registers its event-log source and starts the tray agent ("<program>" /tray)
// at every user's logon; "/uninstall" stops and deletes it and removes the source and the agent's
// logon entry.
class TWinServiceHost : public IServiceHost {
 public:
  TWinServiceHost(std::string serviceName, std::string exePath);
  ~TWinServiceHost() override;
  TWinServiceHost(const TWinServiceHost&) = delete;
  TWinServiceHost& operator=(const TWinServiceHost&) = delete;

  int Run(IServiceHandlers& service, int argc, char** argv) override;
  // Standard error is a console: a person started the program. The service control manager gives
  // a service none.
  bool Interactive() override;
  bool Terminated() override;
  void ProcessRequests() override;
  void PostToMainThread(std::function<void()> work) override;
  void SetDeviceChangeHandler(std::function<void()> handler) override;
  // A named mutex in the global namespace, so that a program started by hand in a user's session
  // and the service in session 0 see the same one; its name carries a hash of the folder.
  bool ClaimProgramFolder(const std::string& folder) override;

  // Called once Run knows how the service runs (under the service control manager, or by hand),
  // on the thread that then runs the handlers and before they run.
  void SetRunModeHandler(std::function<void(bool asService)> handler);

 private:
  std::string FServiceName;
  std::string FExePath;
  // The service Run serves, for the service's main function that the dispatcher calls.
  IServiceHandlers* FService = nullptr;
  TServiceHostCore FCore;
  std::function<void(bool asService)> FRunMode;

  // Wakes the main loop: posted work, or the end of the service.
  HANDLE FWake = nullptr;
  // Holds the claim on the program folder for the life of the process.
  HANDLE FClaim = nullptr;

  std::atomic<bool> FServiceEnded{false};
  std::atomic<int> FExitCode{1};

  // Under the service control manager: the status reported, guarded by FStatusLock because the
  // control handler reports too.
  std::atomic<SERVICE_STATUS_HANDLE> FStatusHandle{nullptr};
  std::mutex FStatusLock;
  SERVICE_STATUS FStatus{};

  int RunService(IServiceHandlers& service);
  void DispatcherThread();
  // The service's main function under the service control manager.
  void ServiceMain();
  DWORD Control(DWORD control, DWORD eventType);
  // Runs the handlers; returns the exit code (0 after ServiceExecute, 1 after a failed start or an
  // exception).
  int RunHandlers();
  void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0);
  void MainLoop();
  void EndService(int exitCode);
  int Install();
  int Uninstall();

  static void WINAPI ServiceMainEntry(DWORD argc, char** argv);
  static DWORD WINAPI ControlEntry(DWORD control, DWORD eventType, void* eventData, void* context);
  static BOOL WINAPI ConsoleEntry(DWORD event);
  static LRESULT CALLBACK WindowEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
