#pragma once
#include "platform/win/WinApi.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/IDesktop.h"

// The pipe between the service serviceName and its tray agents.
inline std::string DesktopPipeName(const std::string& serviceName) {
  return "\\\\.\\pipe\\" + serviceName;
}

// The desktop of a service in session 0, which no user sees: it draws nothing and publishes the
// tray state and the alerts to the tray agents of the users' sessions over a named pipe, of which
// it is the only server.
//
// The constructor creates the pipe's first instance (refused when another process holds the name
// already: Serving() is then false and the calls only keep the state), with a security
// descriptor that lets the system and administrators in and interactive users read only. An
// agent that connects receives the current tray index at once, then every change and alert in
// order. The calls never wait for an agent: a thread of its own writes, overlapped, and an agent
// with more than a few records unread is dropped. Calls may come from any thread.
class TPipeDesktop : public IDesktop {
 public:
  explicit TPipeDesktop(const std::string& pipeName);
  ~TPipeDesktop() override;
  TPipeDesktop(const TPipeDesktop&) = delete;
  TPipeDesktop& operator=(const TPipeDesktop&) = delete;

  void SetTrayIcon(int index) override;
  void ShowAlert(const TDesktopAlert& alert) override;

  bool Serving() const { return FServing; }

 private:
  struct TAgent;
  const std::string FPipeName;
  bool FServing = false;
  HANDLE FWake = nullptr;
  // The first instance, handed to the writer thread as it starts.
  HANDLE FFirstInstance = INVALID_HANDLE_VALUE;

  // Guarded by FLock: the tray index an agent receives first, the records not yet handed to the
  // agents, and the request to end.
  std::mutex FLock;
  int FTrayIndex = 0;
  std::deque<std::string> FOutbox;
  bool FEnding = false;

  std::thread FWriter;

  void Publish(std::string record, int trayIndex);
  void WriterLoop();
  HANDLE CreateInstance(bool first) const;
};
