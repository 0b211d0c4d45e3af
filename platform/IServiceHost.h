#pragma once
#include <functional>
#include <string>

// The handlers a service offers its host.
class IServiceHandlers {
 public:
  virtual ~IServiceHandlers() = default;
  virtual void ServiceStart(bool& started) = 0;
  // The service's loop; returns once the host has marked the service terminated.
  virtual void ServiceExecute() = 0;
  virtual void ServiceStop(bool& stopped) = 0;
  virtual void ServiceShutdown() = 0;
};

// The platform's service framework: runs the handlers on a service thread while the calling
// (main) thread serves device changes, the desktop and work posted to it.
class IServiceHost {
 public:
  virtual ~IServiceHost() = default;
  // Handles the program's command line (install, uninstall) or runs the service until it stops;
  // returns the process exit code. A failed start ends with exit code 1.
  virtual int Run(IServiceHandlers& service, int argc, char** argv) = 0;
  // True when the program runs in the foreground for a person rather than for the service manager.
  virtual bool Interactive() = 0;
  // True once a stop or a shutdown has been handled.
  virtual bool Terminated() = 0;
  // Delivers pending stop and shutdown requests to the handlers, without waiting. Called by the
  // service thread between two passes of its loop.
  virtual void ProcessRequests() = 0;
  // Queues work for the main thread; it runs in order, after the calls posted before it.
  virtual void PostToMainThread(std::function<void()> work) = 0;
  // Called on the main thread for every device-change notification of the system.
  virtual void SetDeviceChangeHandler(std::function<void()> handler) = 0;
  // Claims the program folder folder for this process until the process ends, however it ends.
  // False when another process holds it: two services on one folder would read the same recorders
  // and flush the same queue at once. Claiming it again from the holding process succeeds.
  virtual bool ClaimProgramFolder(const std::string& folder) = 0;
};
