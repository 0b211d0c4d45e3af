// The tray agent: DockRelay.exe /tray in a user's session draws the tray icon and the alerts that
// the service in session 0 sends over its pipe.
#include "platform/DesktopAgent.h"

#include "platform/win/WinApi.h"
// After windows.h, which they need.
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/DesktopMessage.h"
#include "platform/win/Desktop.h"
#include "platform/win/PipeDesktop.h"
#include "platform/win/ScopedHandle.h"
#include "platform/win/ServiceControl.h"
#include "platform/win/WinError.h"

namespace {

// How often an agent without a service looks for it again.
constexpr DWORD ReconnectMs = 2000;
// A log beyond this size starts afresh when the agent starts.
constexpr LONGLONG MaxLogSize = 1 << 20;

// Set while an agent runs, for the console's handler, which carries no context.
std::atomic<HANDLE> StopEvent{nullptr};

BOOL WINAPI ConsoleEntry(DWORD event) {
  const HANDLE stop = StopEvent.load();
  if (!stop || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)) return FALSE;
  SetEvent(stop);
  return TRUE;
}

// The agent's own log, "<local application data>\<service>\tray.log" of the user (the program
// folder is not the user's to write), each line also on standard error.
class TAgentLog {
 public:
  explicit TAgentLog(const std::string& serviceName) {
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                                folder))) {
      return;
    }
    const std::string own = std::string(folder) + "\\" + serviceName;
    CreateDirectoryA(own.c_str(), nullptr);
    FPath = own + "\\tray.log";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(FPath.c_str(), GetFileExInfoStandard, &data) &&
        (static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) > MaxLogSize) {
      DeleteFileA(FPath.c_str());
    }
  }

  void Line(const std::string& text) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::string line = stamp + text;
    std::lock_guard lock(FLock);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (FPath.empty()) return;
    const THandle file(CreateFileA(FPath.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return;
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  std::string FPath;
  std::mutex FLock;
};

class TTrayAgent {
 public:
  explicit TTrayAgent(std::string serviceName)
      : FServiceName(std::move(serviceName)),
        FPipeName(DesktopPipeName(FServiceName)),
        FLog(FServiceName) {}
  TTrayAgent(const TTrayAgent&) = delete;
  TTrayAgent& operator=(const TTrayAgent&) = delete;

  int Run() {
    // One agent per session: the mutex lives in the session's own namespace.
    const THandle single(CreateMutexA(nullptr, FALSE, ("Local\\" + FServiceName + "Tray").c_str()));
    if (single.Valid() && GetLastError() == ERROR_ALREADY_EXISTS) {
      FLog.Line("Another tray agent runs in this session; this one ends");
      return 0;
    }
    if (!FWake.Valid() || !FStop.Valid()) {
      FLog.Line("Cannot create the tray agent's events: " + SystemErrorText(GetLastError()));
      return 1;
    }
    FLog.Line("Tray agent started for the service " + FServiceName + " (process " +
              std::to_string(GetCurrentProcessId()) + ")");
    StopEvent.store(FStop.Get());
    SetConsoleCtrlHandler(ConsoleEntry, TRUE);
    {
      TWinDesktop desktop([this](std::function<void()> work) { Post(std::move(work)); });
      // Until the service answers, the icon says it is stopped.
      ShowStopped(desktop, true);
      std::thread reader(&TTrayAgent::ReadLoop, this, std::ref(desktop));
      MainLoop();
      reader.join();
      RunPostedWork();
    }
    SetConsoleCtrlHandler(ConsoleEntry, FALSE);
    StopEvent.store(nullptr);
    FLog.Line("Tray agent ended");
    return 0;
  }

 private:
  const std::string FServiceName;
  const std::string FPipeName;
  TAgentLog FLog;
  const THandle FWake{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  const THandle FStop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::mutex FWorkLock;
  std::deque<std::function<void()>> FWork;
  // Whether the icon says the service is stopped: set before the reader starts, then by it only.
  bool FStopped = false;

  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(FWorkLock);
      FWork.push_back(std::move(work));
    }
    SetEvent(FWake.Get());
  }

  void RunPostedWork() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(FWorkLock);
        if (FWork.empty()) return;
        work = std::move(FWork.front());
        FWork.pop_front();
      }
      work();
    }
  }

  // Serves the desktop's windows and the posted work until the agent is stopped.
  void MainLoop() {
    const HANDLE events[] = {FStop.Get(), FWake.Get()};
    for (;;) {
      const DWORD woken =
          MsgWaitForMultipleObjectsEx(2, events, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woken == WAIT_OBJECT_0) return;
      if (woken == WAIT_OBJECT_0 + 1) RunPostedWork();
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          SetEvent(FStop.Get());
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }

  bool Stopping() const { return WaitForSingleObject(FStop.Get(), 0) == WAIT_OBJECT_0; }

  // Waits for ms or until the agent is stopped; false when it is.
  bool Pause(DWORD ms) const { return WaitForSingleObject(FStop.Get(), ms) == WAIT_TIMEOUT; }

  void ShowStopped(TWinDesktop& desktop, bool stopped) {
    if (stopped == FStopped) return;
    FStopped = stopped;
    desktop.SetStopped(stopped);
    FLog.Line("Tray hint: " + TWinDesktop::TrayHint(stopped));
  }

  // Connects to the service whenever it runs and follows what it sends, until the agent is stopped.
  void ReadLoop(TWinDesktop& desktop) {
    // The server refused last, so that a lasting refusal is logged once.
    bool refusing = false;
    ULONG refused = 0;
    // The service whose records this agent could not read (a later version, until the next
    // logon starts the agent it updated), so that its every reconnection is not logged.
    ULONG unreadable = 0;
    while (!Stopping()) {
      const THandle pipe(CreateFileA(FPipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr));
      if (!pipe.Valid()) {
        if (!Pause(ReconnectMs)) return;
        continue;
      }
      // Only the running service speaks for the service: whoever else made the pipe is refused.
      ULONG server = 0;
      const bool known = GetNamedPipeServerProcessId(pipe.Get(), &server) != 0;
      const std::optional<DWORD> service = TWinServiceControl::ServiceProcessId(FServiceName);
      if (!known || !service || server != *service) {
        if (!refusing || refused != server) {
          FLog.Line("Refused the pipe " + FPipeName + ": its server, process " +
                    (known ? std::to_string(server) : "unknown") + ", is not the service " +
                    FServiceName +
                    (service ? " (process " + std::to_string(*service) + ")" : " (not running)"));
        }
        refusing = true;
        refused = server;
        if (!Pause(ReconnectMs)) return;
        continue;
      }
      refusing = false;
      const bool quiet = server == unreadable;
      if (!quiet) {
        FLog.Line("Tray agent connected to the service " + FServiceName + " (process " +
                  std::to_string(server) + ")");
      }
      // A service the agent cannot follow stays shown as stopped.
      if (!quiet) ShowStopped(desktop, false);
      bool unread = false;
      const std::string end = Follow(pipe.Get(), desktop, unread);
      if (Stopping()) return;
      unreadable = unread ? server : 0;
      if (!quiet) FLog.Line("Tray agent disconnected: " + end);
      ShowStopped(desktop, true);
      if (!Pause(ReconnectMs)) return;
    }
  }

  // Reads records from the service and shows them until the pipe ends, a record cannot be read
  // (unread is then set) or the agent is stopped; returns why it ended.
  std::string Follow(HANDLE pipe, TWinDesktop& desktop, bool& unread) {
    const THandle readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!readDone.Valid()) return "cannot create an event: " + SystemErrorText(GetLastError());
    std::string buffer;
    char chunk[4096];
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = readDone.Get();
      DWORD got = 0;
      if (!ReadFile(pipe, chunk, sizeof chunk, &got, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) return Closed(GetLastError());
        const HANDLE events[] = {FStop.Get(), readDone.Get()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
          CancelIoEx(pipe, &overlapped);
          GetOverlappedResult(pipe, &overlapped, &got, TRUE);
          return "the agent ends";
        }
        if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) return Closed(GetLastError());
      }
      buffer.append(chunk, got);
      for (;;) {
        size_t consumed = 0;
        TDesktopMessage message;
        const TDesktopDecode result = DecodeDesktopMessage(buffer, consumed, message);
        if (result == TDesktopDecode::Incomplete) break;
        if (result == TDesktopDecode::Refused) {
          unread = true;
          return "a record from the service that this agent cannot read (version " +
                 std::to_string(buffer.size() > 4 ? static_cast<uint8_t>(buffer[4]) : 0) + ")";
        }
        buffer.erase(0, consumed);
        // Alerts are few and worth a line; the icon changes with every job the service runs.
        if (message.Kind == TDesktopMessage::TKind::Tray) {
          desktop.SetTrayIcon(message.TrayIndex);
        } else {
          FLog.Line("Alert: " + message.Alert.Header);
          desktop.ShowAlert(message.Alert);
        }
      }
    }
  }

  static std::string Closed(DWORD error) {
    // Ended by the service (which disconnects its end) or with its process.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      return "the service closed the pipe";
    }
    return SystemErrorText(error);
  }
};

}  // namespace

int RunDesktopAgent(const std::string& serviceName) {
  // Started at logon, a console program gets a console window of its own: the agent needs none.
  // From a command prompt it shares that console and keeps it.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  TTrayAgent agent(serviceName);
  return agent.Run();
}
