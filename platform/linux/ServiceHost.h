#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IServiceHost.h"
#include "platform/ServiceHostCore.h"

// The service host on Linux: a per-user systemd unit of Type=notify, or a plain foreground process
// in a terminal.
//
// Run without arguments blocks SIGTERM and SIGINT, starts the service thread (ServiceStart, then
// READY=1 to systemd and ServiceExecute) and serves the main loop on the calling thread until
// ServiceExecute returns. The main loop reads the stop signals, runs work posted to the main
// thread, turns every change of the mount table and every entry event of the drives folder into one
// call of the device-change handler, and serves the file descriptors added with AddPollSource. A
// stop signal is a pending stop request, or a shutdown request while the user's systemd manager is
// stopping; ProcessRequests delivers it on the service thread. Further signals while a request is
// pending change nothing, so a second Ctrl-C during a long pass does not kill the process.
// Run returns 0 after ServiceExecute returned, 1 after a failed start or a handler that ended by an
// exception (written to stderr); from then on the stop signals have their usual effect again.
//
// "--install" writes the user unit serviceName + ".service" (ExecStart = exePath) and enables it
// when a user manager is reachable; "--uninstall" disables and removes it.
class TLinuxServiceHost : public IServiceHost {
 public:
  // drivesFolders: the folders of pinned drive letters, each made when missing and watched while
  // it exists when Run starts.
  TLinuxServiceHost(std::string serviceName, std::string exePath,
                    std::vector<std::string> drivesFolders);
  ~TLinuxServiceHost() override;
  TLinuxServiceHost(const TLinuxServiceHost&) = delete;
  TLinuxServiceHost& operator=(const TLinuxServiceHost&) = delete;

  int Run(IServiceHandlers& service, int argc, char** argv) override;
  // Not started by systemd, with a terminal on stderr.
  bool Interactive() override;
  bool Terminated() override;
  void ProcessRequests() override;
  void PostToMainThread(std::function<void()> work) override;
  void SetDeviceChangeHandler(std::function<void()> handler) override;
  // An exclusive flock on the folder itself, held by a descriptor that launched programs do not
  // inherit; it needs no write access and leaves nothing behind.
  bool ClaimProgramFolder(const std::string& folder) override;

  // Lets the main loop watch fd: onReady runs on the main thread whenever fd reports one of the
  // poll() events (or an error or hang-up). Call before Run or on the main thread. The function
  // returned ends the watch; call it on the main thread, also from within onReady.
  std::function<void()> AddPollSource(int fd, short events, std::function<void()> onReady);

 private:
  struct TPollSource;

  std::string FServiceName;
  std::string FExePath;
  std::vector<std::string> FDrivesFolders;
  TServiceHostCore FCore;
  std::vector<std::shared_ptr<TPollSource>> FSources;

  // Wakes the main loop: posted work, or the end of the service thread.
  int FWakeFd = -1;
  // Holds the claim on the program folder for the life of the process.
  int FClaimFd = -1;

  std::atomic<bool> FServiceEnded{false};
  std::atomic<int> FExitCode{0};

  int RunService(IServiceHandlers& service);
  void ServiceThread(IServiceHandlers& service);
  void MainLoop(int signalFd, int mountInfoFd, int inotifyFd);
  void OnStopSignal(int signalFd);
  int Install();
  int Uninstall();
  std::string UnitFileName() const;
};
