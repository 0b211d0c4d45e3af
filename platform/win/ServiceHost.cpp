#include "platform/win/ServiceHost.h"
#include "platform/CommandLine.h"

// After windows.h, which it needs.
#include <dbt.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Exception.h"
#include "platform/win/ScopedHandle.h"
#include "platform/win/WinError.h"

namespace {

// The one host of the process, for the callbacks of the system that carry no context.
std::atomic<TWinServiceHost*> CurrentHost{nullptr};
// Set once the dispatcher found that the service control manager did not start this process. That
// holds for the life of the process, and the dispatcher cannot be asked twice.
std::atomic<bool> StartedByHand{false};

// A start may scan every drive and create folders on slow media; a stop waits for the pass that
// runs to end, which may be a long recorder read.
constexpr DWORD StartWaitHint = 30000;
constexpr DWORD StopWaitHint = 30000;
// How long /uninstall waits for a running service to stop before it deletes it anyway.
constexpr DWORD UninstallStopWaitMs = 30000;

std::string LastErrorText() {
  return SystemErrorText(GetLastError());
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The interface class of volumes (GUID_DEVINTERFACE_VOLUME), defined here rather than through
// INITGUID.
constexpr GUID VolumeInterface = {
    0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Where every user's logon starts programs, and the tray agent's entry there.
constexpr char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
std::string TrayRunValue(const std::string& serviceName) {
  return serviceName + "Tray";
}

// The key of the service's event source in the Application log.
std::string EventSourceKey(const std::string& serviceName) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + serviceName;
}

void ReportMainThreadFailure(const std::string& service, const char* what) {
  std::fprintf(stderr, "%s: main thread: %s\n", service.c_str(), what);
}

}  // namespace

TWinServiceHost::TWinServiceHost(std::string serviceName, std::string exePath)
    : FServiceName(std::move(serviceName)),
      FExePath(std::move(exePath)),
      FCore({.Stopping = [this] { ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, StopWaitHint); },
             .StopRefused = [this] { ReportStatus(SERVICE_RUNNING); },
             .MainThreadFailure =
                 [this](const char* what) { ReportMainThreadFailure(FServiceName, what); }}) {
  FWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!FWake) throw EOSError("Cannot create the main thread's event: " + LastErrorText());
}

TWinServiceHost::~TWinServiceHost() {
  CloseHandle(FWake);
  if (FClaim) CloseHandle(FClaim);
}

int TWinServiceHost::Run(IServiceHandlers& service, int argc, char** argv) {
  return RunHostCommand(
      argc, argv, [&] { return RunService(service); }, [this] { return Install(); },
      [this] { return Uninstall(); });
}

bool TWinServiceHost::Interactive() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool TWinServiceHost::Terminated() {
  return FCore.Terminated();
}

void TWinServiceHost::ProcessRequests() {
  FCore.ProcessRequests();
}

void TWinServiceHost::PostToMainThread(std::function<void()> work) {
  FCore.Post(std::move(work));
  SetEvent(FWake);
}

void TWinServiceHost::SetDeviceChangeHandler(std::function<void()> handler) {
  FCore.SetDeviceChangeHandler(std::move(handler));
}

void TWinServiceHost::SetRunModeHandler(std::function<void(bool asService)> handler) {
  FRunMode = std::move(handler);
}

bool TWinServiceHost::ClaimProgramFolder(const std::string& folder) {
  if (FClaim) return true;
  // Paths differ in letter case and name length is limited: the name carries an FNV-1a hash of
  // the folder in lower case.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : Lower(folder)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  const std::string name = "Global\\" + FServiceName + "-" + digits;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (mutex && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  // The service's mutex is out of reach of a user's process: held all the same.
  if (!mutex) return error != ERROR_ACCESS_DENIED;
  FClaim = mutex;
  return true;
}

int TWinServiceHost::RunService(IServiceHandlers& service) {
  TWinServiceHost* none = nullptr;
  if (!CurrentHost.compare_exchange_strong(none, this)) {
    std::fprintf(stderr, "%s: a service host runs already in this process\n", FServiceName.c_str());
    return 1;
  }
  FService = &service;
  FCore.Attach(service);
  FServiceEnded.store(false);

  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const std::string className = FServiceName + "Host";
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowEntry;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className.c_str();
  const bool classRegistered = RegisterClassExA(&windowClass) != 0;
  // Hidden and top-level: WM_DEVICECHANGE is broadcast to top-level windows only. Without a
  // display it fails, and device changes are then simply not heard of.
  const HWND window =
      classRegistered ? CreateWindowExA(WS_EX_TOOLWINDOW, className.c_str(), FServiceName.c_str(),
                                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this)
                      : nullptr;

  std::thread dispatcher;
  try {
    dispatcher = std::thread(&TWinServiceHost::DispatcherThread, this);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s: cannot start the service thread: %s\n", FServiceName.c_str(),
                 e.what());
    FExitCode.store(1);
  }
  if (dispatcher.joinable()) {
    MainLoop();
    dispatcher.join();
  }

  if (window) DestroyWindow(window);
  if (classRegistered) UnregisterClassA(className.c_str(), instance);
  FCore.Detach();
  FService = nullptr;
  CurrentHost.store(nullptr);
  return FExitCode.load();
}

void TWinServiceHost::DispatcherThread() {
  if (!StartedByHand.load()) {
    std::string name = FServiceName;
    const SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMainEntry}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table)) {
      // The service's main function has set the exit code before it reported STOPPED.
      EndService(FExitCode.load());
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fprintf(stderr, "%s: cannot connect to the service control manager: %s\n",
                   FServiceName.c_str(), SystemErrorText(error).c_str());
      EndService(1);
      return;
    }
    StartedByHand.store(true);
  }
  // Started by hand: the same service in the foreground, stopped by Ctrl-C.
  if (FRunMode) FRunMode(false);
  SetConsoleCtrlHandler(ConsoleEntry, TRUE);
  const int exitCode = RunHandlers();
  SetConsoleCtrlHandler(ConsoleEntry, FALSE);
  EndService(exitCode);
}

void TWinServiceHost::ServiceMain() {
  FStatusHandle = RegisterServiceCtrlHandlerExA(FServiceName.c_str(), ControlEntry, this);
  if (!FStatusHandle.load()) {
    std::fprintf(stderr, "%s: cannot register the control handler: %s\n", FServiceName.c_str(),
                 LastErrorText().c_str());
    return;
  }
  ReportStatus(SERVICE_START_PENDING, NO_ERROR, StartWaitHint);
  if (FRunMode) FRunMode(true);
  // Volumes that come and go; without the registration the hidden window is all there is.
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = VolumeInterface;
  const HDEVNOTIFY volumes =
      RegisterDeviceNotificationA(FStatusHandle.load(), &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
  if (!volumes) {
    std::fprintf(stderr, "%s: volume notifications are not delivered: %s\n", FServiceName.c_str(),
                 LastErrorText().c_str());
  }
  const int exitCode = RunHandlers();
  if (volumes) UnregisterDeviceNotification(volumes);
  FExitCode.store(exitCode);
  // The last step: once the manager reads STOPPED, the dispatcher returns and the process ends.
  ReportStatus(SERVICE_STOPPED, exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

DWORD TWinServiceHost::Control(DWORD control, DWORD eventType) {
  switch (control) {
    case SERVICE_CONTROL_DEVICEEVENT:
      // On the thread of the control handler: the handler runs on the main thread, as a
      // broadcast's does.
      if (eventType == DBT_DEVICEARRIVAL || eventType == DBT_DEVICEREMOVECOMPLETE) {
        PostToMainThread([this] { FCore.DeviceChanged(); });
      }
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
      FCore.RequestStop();
      ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, StopWaitHint);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      FCore.RequestShutdown();
      ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, StopWaitHint);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

int TWinServiceHost::RunHandlers() {
  const char* stage = "ServiceStart";
  try {
    bool started = false;
    FService->ServiceStart(started);
    if (!started) return 1;
    ReportStatus(SERVICE_RUNNING);
    stage = "ServiceExecute";
    FService->ServiceExecute();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s ended by an exception: %s\n", FServiceName.c_str(), stage,
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: %s ended by an unknown exception\n", FServiceName.c_str(), stage);
  }
  return 1;
}

void TWinServiceHost::ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  const SERVICE_STATUS_HANDLE handle = FStatusHandle.load();
  if (!handle) return;
  std::lock_guard lock(FStatusLock);
  // Once stopped, a late control must not make the service look alive again.
  if (FStatus.dwCurrentState == SERVICE_STOPPED) return;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  FStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  FStatus.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A stop requested while the service stops is still the same stop: its progress goes on.
  FStatus.dwCheckPoint =
      pending ? (FStatus.dwCurrentState == state ? FStatus.dwCheckPoint : 0) + 1 : 0;
  FStatus.dwCurrentState = state;
  FStatus.dwWin32ExitCode = exitCode;
  FStatus.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
  FStatus.dwWaitHint = waitHint;
  SetServiceStatus(handle, &FStatus);
}

void TWinServiceHost::MainLoop() {
  while (!FServiceEnded.load()) {
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(1, &FWake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) FCore.RunPostedWork();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      // The loop ends with the service, not with a WM_QUIT that someone posts.
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Work posted in the service's last moments still runs, in order.
  FCore.RunPostedWork();
}

void TWinServiceHost::EndService(int exitCode) {
  FExitCode.store(exitCode);
  FServiceEnded.store(true);
  SetEvent(FWake);
}

int TWinServiceHost::Install() {
  const TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.Get()) {
    std::fprintf(stderr, "Cannot open the service control manager: %s\n", LastErrorText().c_str());
    return 1;
  }
  // Quoted, so that a folder with blanks is not taken for a program with arguments.
  const std::string command = "\"" + FExePath + "\"";
  const TServiceHandle service(CreateServiceA(
      manager.Get(), FServiceName.c_str(), FServiceName.c_str(), SERVICE_QUERY_STATUS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service.Get()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS) {
      std::fprintf(stderr, "The service %s is installed already\n", FServiceName.c_str());
    } else {
      std::fprintf(stderr, "Cannot create the service %s: %s\n", FServiceName.c_str(),
                   SystemErrorText(error).c_str());
    }
    return 1;
  }
  std::printf("Installed the service %s: %s\n", FServiceName.c_str(), command.c_str());

  // Entries are written without the source as well; registered, the event viewer names the
  // program they come from.
  HKEY created = nullptr;
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey(FServiceName).c_str(), 0,
                                nullptr, 0, KEY_SET_VALUE, nullptr, &created, nullptr);
  const TRegistryKey key(created);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key.Get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(FExePath.c_str()),
                            static_cast<DWORD>(FExePath.size() + 1));
  }
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key.Get(), "TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "The event-log source %s is not registered: %s\n", FServiceName.c_str(),
                 SystemErrorText(static_cast<DWORD>(result)).c_str());
  }

  // The service in session 0 shows nothing a user sees: the tray agent in each user's session
  // draws its icon and alerts, started at every logon.
  const std::string agent = command + " /tray";
  HKEY run = nullptr;
  result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run,
                           nullptr);
  const TRegistryKey runKey(run);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(runKey.Get(), TrayRunValue(FServiceName).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(agent.c_str()),
                            static_cast<DWORD>(agent.size() + 1));
  }
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "The tray agent does not start at logon: %s\n",
                 SystemErrorText(static_cast<DWORD>(result)).c_str());
    return 1;
  }
  std::printf("The tray agent starts at every logon: %s\n", agent.c_str());
  return 0;
}

int TWinServiceHost::Uninstall() {
  const TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.Get()) {
    std::fprintf(stderr, "Cannot open the service control manager: %s\n", LastErrorText().c_str());
    return 1;
  }
  const TServiceHandle service(OpenServiceA(manager.Get(), FServiceName.c_str(),
                                            SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.Get()) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
      std::fprintf(stderr, "Cannot open the service %s: %s\n", FServiceName.c_str(),
                   SystemErrorText(error).c_str());
      return 1;
    }
    std::printf("The service %s is not installed\n", FServiceName.c_str());
  } else {
    // An uninstalled service does not keep running: it is deleted only once it has stopped.
    SERVICE_STATUS status{};
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
      std::printf("Stopping the service %s...\n", FServiceName.c_str());
      const ULONGLONG deadline = GetTickCount64() + UninstallStopWaitMs;
      while (QueryServiceStatus(service.Get(), &status) &&
             status.dwCurrentState != SERVICE_STOPPED && GetTickCount64() < deadline) {
        Sleep(250);
      }
      if (status.dwCurrentState != SERVICE_STOPPED) {
        std::fprintf(stderr, "The service %s has not stopped yet; it goes once it stops\n",
                     FServiceName.c_str());
      }
    } else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      std::fprintf(stderr, "Cannot stop the service %s: %s\n", FServiceName.c_str(),
                   LastErrorText().c_str());
    }
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      std::fprintf(stderr, "Cannot delete the service %s: %s\n", FServiceName.c_str(),
                   LastErrorText().c_str());
      return 1;
    }
    std::printf("Removed the service %s\n", FServiceName.c_str());
  }
  LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey(FServiceName).c_str());
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "Cannot remove the event-log source %s: %s\n", FServiceName.c_str(),
                 SystemErrorText(static_cast<DWORD>(result)).c_str());
    return 1;
  }
  // Agents that run go at the next logoff; none starts again.
  HKEY run = nullptr;
  result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, KEY_SET_VALUE, &run);
  const TRegistryKey runKey(run);
  if (result == ERROR_SUCCESS)
    result = RegDeleteValueA(runKey.Get(), TrayRunValue(FServiceName).c_str());
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "Cannot remove the tray agent's logon entry: %s\n",
                 SystemErrorText(static_cast<DWORD>(result)).c_str());
    return 1;
  }
  return 0;
}

void WINAPI TWinServiceHost::ServiceMainEntry(DWORD, char**) {
  if (TWinServiceHost* host = CurrentHost.load()) host->ServiceMain();
}

DWORD WINAPI TWinServiceHost::ControlEntry(DWORD control, DWORD eventType, void*, void* context) {
  return static_cast<TWinServiceHost*>(context)->Control(control, eventType);
}

BOOL WINAPI TWinServiceHost::ConsoleEntry(DWORD event) {
  TWinServiceHost* host = CurrentHost.load();
  // Closing the console, logging off and shutting down end the process as usual.
  if (!host || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)) return FALSE;
  host->FCore.RequestStop();
  return TRUE;
}

LRESULT CALLBACK TWinServiceHost::WindowEntry(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_DEVICECHANGE) {
    if (auto* host = reinterpret_cast<TWinServiceHost*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
      host->FCore.DeviceChanged();
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
