#include "platform/linux/ServiceHost.h"
#include "platform/linux/BusAddress.h"
#include "platform/linux/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "UnitFile.h"
#include "platform/CommandLine.h"
#include "platform/Exception.h"

extern char** environ;

struct TLinuxServiceHost::TPollSource {
  int Fd;
  short Events;
  std::function<void()> OnReady;
  bool Removed = false;
};

namespace {
constexpr char ExePlaceholder[] = "ExecStart=@DOCKRELAY_EXE@";

constexpr bool Contains(const char* text, const char* part) {
  for (; *text; ++text) {
    size_t i = 0;
    while (part[i] && text[i] == part[i]) ++i;
    if (!part[i]) return true;
  }
  return false;
}
static_assert(Contains(UnitFileTemplate, ExePlaceholder),
              "packaging/dockrelay.service has lost its ExecStart placeholder");
// A manager that does not answer must not hold up the stop it is asked about.
constexpr uint64_t ManagerCallTimeoutUs = 2'000'000;

std::string ErrnoText() {
  return std::strerror(errno);
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<std::string> ReadSystemState(sd_bus* bus) {
  sd_bus_set_method_call_timeout(bus, ManagerCallTimeoutUs);
  std::optional<std::string> state;
  char* value = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_get_property_string(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", "SystemState", &error,
                                 &value) >= 0) {
    state = value;
    std::free(value);
  }
  sd_bus_error_free(&error);
  return state;
}

// The SystemState of the user's own systemd manager: through its private socket first (served by
// the manager itself, so it answers while the session bus is already going down), then through
// the session bus. Empty when no manager answers.
std::optional<std::string> ReadManagerSystemState() {
  std::optional<std::string> state;
  const std::string runtimeDir = Getenv("XDG_RUNTIME_DIR");
  sd_bus* bus = nullptr;
  if (!runtimeDir.empty() && sd_bus_new(&bus) >= 0) {
    const std::string address = "unix:path=" + BusAddressEscape(runtimeDir + "/systemd/private");
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_start(bus) >= 0)
      state = ReadSystemState(bus);
    sd_bus_flush_close_unref(bus);
    if (state) return state;
  }
  if (sd_bus_open_user(&bus) < 0) return std::nullopt;
  state = ReadSystemState(bus);
  sd_bus_flush_close_unref(bus);
  return state;
}

bool UnderSystemd() {
  return !Getenv("NOTIFY_SOCKET").empty() || !Getenv("INVOCATION_ID").empty();
}

// The program path as the first word of ExecStart: quoted for its blanks, with "%" doubled so that
// it is no specifier. ("$" is expanded only in the arguments.) Empty for a path that systemd
// refuses as a program: a quote, a backslash or a control character in it.
std::string ExecStartPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::string result = "\"";
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\')
      return {};
    if (c == '%') result += c;
    result += c;
  }
  return result + "\"";
}

// The folder of the user's own units: ${XDG_CONFIG_HOME:-~/.config}/systemd/user.
std::string UserUnitFolder() {
  const std::string configHome = Getenv("XDG_CONFIG_HOME");
  if (!configHome.empty() && configHome[0] == '/') return configHome + "/systemd/user";
  std::string home = Getenv("HOME");
  if (home.empty()) {
    if (const passwd* user = getpwuid(getuid())) home = user->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.config/systemd/user";
}

// Runs "systemctl --user" with the arguments, its output going where ours goes.
bool RunSystemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    std::fprintf(stderr, "Cannot run systemctl: %s\n", std::strerror(error));
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ReportMainThreadFailure(const std::string& service, const char* what) {
  std::fprintf(stderr, "%s: main thread: %s\n", service.c_str(), what);
}
}  // namespace

TLinuxServiceHost::TLinuxServiceHost(std::string serviceName, std::string exePath,
                                     std::vector<std::string> drivesFolders)
    : FServiceName(std::move(serviceName)),
      FExePath(std::move(exePath)),
      FDrivesFolders(std::move(drivesFolders)),
      FCore({.Stopping = [] { sd_notify(0, "STOPPING=1"); },
             .MainThreadFailure =
                 [this](const char* what) { ReportMainThreadFailure(FServiceName, what); }}) {
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) throw EOSError("Cannot create the main thread's event: " + ErrnoText());
}

TLinuxServiceHost::~TLinuxServiceHost() {
  close(FWakeFd);
  if (FClaimFd >= 0) close(FClaimFd);
}

int TLinuxServiceHost::Run(IServiceHandlers& service, int argc, char** argv) {
  return RunHostCommand(
      argc, argv, [&] { return RunService(service); }, [this] { return Install(); },
      [this] { return Uninstall(); });
}

bool TLinuxServiceHost::Interactive() {
  return !UnderSystemd() && isatty(STDERR_FILENO) == 1;
}

bool TLinuxServiceHost::Terminated() {
  return FCore.Terminated();
}

void TLinuxServiceHost::ProcessRequests() {
  FCore.ProcessRequests();
}

void TLinuxServiceHost::PostToMainThread(std::function<void()> work) {
  FCore.Post(std::move(work));
  const uint64_t one = 1;
  // Fails only when the counter is full, and then the loop is woken already.
  [[maybe_unused]] const ssize_t written = write(FWakeFd, &one, sizeof one);
}

void TLinuxServiceHost::SetDeviceChangeHandler(std::function<void()> handler) {
  FCore.SetDeviceChangeHandler(std::move(handler));
}

bool TLinuxServiceHost::ClaimProgramFolder(const std::string& folder) {
  if (FClaimFd >= 0) return true;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a lock held by another process refuses the claim; a folder that cannot be opened or
  // locked at all fails the start later on its own files, with a cause that names them.
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    FClaimFd = fd;
    return true;
  }
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

std::function<void()> TLinuxServiceHost::AddPollSource(int fd, short events,
                                                       std::function<void()> onReady) {
  auto source = std::make_shared<TPollSource>(TPollSource{fd, events, std::move(onReady)});
  FSources.push_back(source);
  // Only marks the source: the loop drops it before its next wait, so a watch may end itself
  // from within its own onReady.
  return [weak = std::weak_ptr<TPollSource>(source)] {
    if (const auto source = weak.lock()) source->Removed = true;
  };
}

int TLinuxServiceHost::RunService(IServiceHandlers& service) {
  // Blocked before the service thread starts, so that every thread inherits the mask and the stop
  // signals reach only the signalfd of the main loop.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);

  int exitCode = 1;
  {
    TFd signalFd(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    // Without these two the service still finds drives by its regular detection.
    TFd mountInfoFd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    TFd inotifyFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotifyFd.Get() >= 0) {
      for (const std::string& folder : FDrivesFolders) {
        // A folder of pinned letters is made when missing (an installed program's own cannot
        // be), so a letter pinned later is noticed.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        inotify_add_watch(inotifyFd.Get(), folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR);
      }
    }

    std::thread serviceThread;
    if (signalFd.Get() < 0) {
      std::fprintf(stderr, "%s: cannot receive stop signals: %s\n", FServiceName.c_str(),
                   ErrnoText().c_str());
    } else {
      FCore.Attach(service);
      try {
        serviceThread = std::thread(&TLinuxServiceHost::ServiceThread, this, std::ref(service));
      } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: cannot start the service thread: %s\n", FServiceName.c_str(),
                     e.what());
      }
    }
    if (serviceThread.joinable()) {
      MainLoop(signalFd.Get(), mountInfoFd.Get(), inotifyFd.Get());
      serviceThread.join();
      exitCode = FExitCode.load();
      // The service has ended: a stop signal that came late has nothing left to stop. Drop it, so
      // that restoring the mask does not let it kill the process that is winding down.
      signalfd_siginfo info;
      while (read(signalFd.Get(), &info, sizeof info) == sizeof info) {
      }
    }
    FCore.Detach();
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return exitCode;
}

void TLinuxServiceHost::ServiceThread(IServiceHandlers& service) {
  int exitCode = 1;
  const char* stage = "ServiceStart";
  try {
    bool started = false;
    service.ServiceStart(started);
    if (started) {
      sd_notify(0, "READY=1");
      stage = "ServiceExecute";
      service.ServiceExecute();
      exitCode = 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s ended by an exception: %s\n", FServiceName.c_str(), stage,
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: %s ended by an unknown exception\n", FServiceName.c_str(), stage);
  }
  FExitCode.store(exitCode);
  FServiceEnded.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(FWakeFd, &one, sizeof one);
}

void TLinuxServiceHost::MainLoop(int signalFd, int mountInfoFd, int inotifyFd) {
  enum { Wake, Signal, MountInfo, Inotify, FirstSource };
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<TPollSource>> sources;
  while (!FServiceEnded.load()) {
    std::erase_if(FSources, [](const auto& source) { return source->Removed; });
    sources = FSources;
    fds.assign({{FWakeFd, POLLIN, 0},
                {signalFd, POLLIN, 0},
                {mountInfoFd, POLLPRI, 0},
                {inotifyFd, POLLIN, 0}});
    for (const auto& source : sources) fds.push_back({source->Fd, source->Events, 0});
    // Fails only with EINTR, from a signal that is not one of ours: wait again.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;

    if (fds[Signal].revents & POLLIN) OnStopSignal(signalFd);
    if (fds[MountInfo].revents & (POLLPRI | POLLERR)) {
      // Reading the table to its end is what the kernel expects after a change.
      char buffer[4096];
      lseek(mountInfoFd, 0, SEEK_SET);
      while (read(mountInfoFd, buffer, sizeof buffer) > 0) {
      }
      FCore.DeviceChanged();
    }
    if (fds[Inotify].revents & POLLIN) {
      alignas(inotify_event) char buffer[4096];
      ssize_t length;
      while ((length = read(inotifyFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          FCore.DeviceChanged();
        }
      }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
      if (fds[FirstSource + i].revents == 0 || sources[i]->Removed) continue;
      try {
        sources[i]->OnReady();
      } catch (const std::exception& e) {
        ReportMainThreadFailure(FServiceName, e.what());
      }
    }
    if (fds[Wake].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t got = read(FWakeFd, &count, sizeof count);
      FCore.RunPostedWork();
    }
  }
  // Work posted in the service's last moments still runs, in order.
  FCore.RunPostedWork();
}

void TLinuxServiceHost::OnStopSignal(int signalFd) {
  signalfd_siginfo info;
  bool received = false;
  while (read(signalFd, &info, sizeof info) == sizeof info) received = true;
  if (!received) return;
  // A manager that is stopping is ending the session or the machine: that is a shutdown. Any
  // other stop signal (systemctl stop, kill, Ctrl-C) is a stop.
  if (UnderSystemd() && ReadManagerSystemState() == "stopping") {
    FCore.RequestShutdown();
  } else {
    FCore.RequestStop();
  }
}

std::string TLinuxServiceHost::UnitFileName() const {
  return FServiceName + ".service";
}

int TLinuxServiceHost::Install() {
  std::string unit = UnitFileTemplate;
  const std::string execStart = ExecStartPath(FExePath);
  if (execStart.empty()) {
    std::fprintf(stderr,
                 "Cannot install: systemd does not start a program whose path holds a quote, a "
                 "backslash or a control character: %s\n",
                 FExePath.c_str());
    return 1;
  }
  unit.replace(unit.find(ExePlaceholder), std::strlen(ExePlaceholder), "ExecStart=" + execStart);

  const std::string folder = UserUnitFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "Cannot install: no home folder for the user's units\n");
    return 1;
  }
  const std::string path = folder + "/" + UnitFileName();
  const std::string temporary = path + ".tmp";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << unit;
    out.close();
    if (!out) {
      std::fprintf(stderr, "Cannot write %s\n", temporary.c_str());
      std::filesystem::remove(temporary, error);
      return 1;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), error.message().c_str());
    std::filesystem::remove(temporary, error);
    return 1;
  }
  std::printf("Wrote %s\n", path.c_str());

  if (!ReadManagerSystemState()) {
    std::printf(
        "No systemd user manager is reachable from here, so the unit is not enabled. In the "
        "user's session run:\n  systemctl --user daemon-reload && systemctl --user enable %s\n",
        UnitFileName().c_str());
    return 0;
  }
  if (!RunSystemctl({"daemon-reload"}) || !RunSystemctl({"enable", UnitFileName()})) {
    std::fprintf(stderr, "The unit is written but systemctl could not enable it\n");
    return 1;
  }
  std::printf("Enabled %s; start it with: systemctl --user start %s\n", UnitFileName().c_str(),
              UnitFileName().c_str());
  return 0;
}

int TLinuxServiceHost::Uninstall() {
  const std::string folder = UserUnitFolder();
  const std::string path = folder + "/" + UnitFileName();
  std::error_code error;
  if (folder.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    std::printf("%s is not installed (no %s)\n", UnitFileName().c_str(), path.c_str());
    return 0;
  }
  const bool managerReachable = ReadManagerSystemState().has_value();
  // An uninstalled service does not keep running: the manager stops it as it disables it.
  if (managerReachable && !RunSystemctl({"disable", "--now", UnitFileName()})) {
    std::fprintf(stderr, "systemctl could not disable %s; it stays installed\n",
                 UnitFileName().c_str());
    return 1;
  }
  if (!std::filesystem::remove(path, error) && error) {
    std::fprintf(stderr, "Cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("Removed %s\n", path.c_str());
  if (managerReachable) {
    if (!RunSystemctl({"daemon-reload"})) return 1;
    return 0;
  }
  // Without a manager, undo an enable done by hand, which left this link behind.
  const std::string wanted = folder + "/default.target.wants/" + UnitFileName();
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(wanted, error)) &&
      std::filesystem::remove(wanted, error)) {
    std::printf("Removed %s\n", wanted.c_str());
  }
  std::printf(
      "No systemd user manager is reachable from here; a running instance keeps running "
      "until it is stopped.\n");
  return 0;
}
