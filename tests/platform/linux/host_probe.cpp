// A trivial service run by the real TLinuxServiceHost, for host_tests. It reports on stdout, one
// line each, what happens to it and on which thread ("main" or "service"), and takes commands on
// stdin during the passes of its loop:
//   post N      posts N pieces of work to the main thread, each reporting "work I <thread>"
//   hold        the pass waits for the next line of input: "hold", then "held"
//   mount DIR   mounts a tmpfs on DIR: "mounted" (use with PROBE_OWN_MOUNTS)
//   source      makes the pipe the main loop watches readable; the watch reports "source
//               <thread>" once and then ends itself
//   throw       ServiceExecute ends by an exception
// The command line goes to the host as it is (--install, --uninstall). The drives folder is
// "drives" beside the probe, as it is beside dockrelay.
// Environment: PROBE_FAIL_START=1 makes ServiceStart fail. PROBE_OWN_MOUNTS=1 gives the probe a
// mount namespace of its own, reporting "own-mounts" or "own-mounts-unavailable: <reason>" first.
// PROBE_DEV_LOG=<socket> runs no service: in a mount namespace of its own, /dev/log becomes that
// socket, and each argument "E:text" or "W:text" is written to the event log as an error or a
// warning.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/linux/EventLog.h"
#include "platform/linux/ServiceHost.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line keeps the lines of both threads whole.
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

const char* ThreadName() {
  return gettid() == getpid() ? "main" : "service";
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Moves the process into a mount namespace of its own whose mounts propagate nowhere; through a
// user namespace when not root. Must run while the process has one thread.
std::string OwnMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return {};
}

int WriteEventLog(const char* socket, int argc, char** argv) {
  if (const std::string why = OwnMountNamespace(); !why.empty()) {
    Say("own-mounts-unavailable: " + why);
    return 0;
  }
  if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0 || !WriteFile("/dev/log", "") ||
      mount(socket, "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
    Say(std::string("own-mounts-unavailable: /dev/log: ") + std::strerror(errno));
    return 0;
  }
  Say("own-mounts");
  TSyslogEventLog log;
  for (int i = 1; i < argc; ++i) {
    const std::string entry = argv[i];
    log.Write(entry.starts_with("E:") ? TEventType::Error : TEventType::Warning, entry.substr(2));
  }
  return 0;
}

class TProbeService : public IServiceHandlers {
 public:
  TProbeService(TLinuxServiceHost& host, int sourceWriteFd)
      : FHost(host), FSourceWriteFd(sourceWriteFd) {}

  void ServiceStart(bool& started) override {
    started = !EnvSet("PROBE_FAIL_START");
    Say(std::string(started ? "start " : "start-failed ") + ThreadName());
  }

  void ServiceExecute() override {
    Say(std::string("execute ") + ThreadName());
    while (!FHost.Terminated()) {
      if (auto command = NextCommand(5)) Execute(*command);
      FHost.ProcessRequests();
    }
    Say(std::string("execute-end ") + ThreadName());
  }

  void ServiceStop(bool& stopped) override {
    Say(std::string("stop ") + ThreadName());
    stopped = true;
  }

  void ServiceShutdown() override { Say(std::string("shutdown ") + ThreadName()); }

 private:
  TLinuxServiceHost& FHost;
  int FSourceWriteFd;
  std::string FInput;
  bool FInputEnded = false;

  // The next line of stdin, waiting up to timeoutMs (-1: until one comes); empty when none came.
  std::optional<std::string> NextCommand(int timeoutMs) {
    for (;;) {
      if (const size_t end = FInput.find('\n'); end != std::string::npos) {
        std::string line = FInput.substr(0, end);
        FInput.erase(0, end + 1);
        return line;
      }
      if (FInputEnded) {
        if (timeoutMs >= 0) usleep(timeoutMs * 1000);
        return std::nullopt;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (poll(&input, 1, timeoutMs) <= 0) return std::nullopt;
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0)
        FInputEnded = true;
      else
        FInput.append(buffer, static_cast<size_t>(got));
    }
  }

  void Execute(const std::string& command) {
    if (command.starts_with("post ")) {
      const int count = std::stoi(command.substr(5));
      for (int i = 0; i < count; ++i)
        FHost.PostToMainThread([i] { Say("work " + std::to_string(i) + " " + ThreadName()); });
    } else if (command == "hold") {
      Say("hold");
      NextCommand(-1);
      Say("held");
    } else if (command.starts_with("mount ")) {
      const std::string folder = command.substr(6);
      Say(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0
              ? "mounted"
              : std::string("mount-failed: ") + std::strerror(errno));
    } else if (command == "source") {
      [[maybe_unused]] const ssize_t written = write(FSourceWriteFd, "x", 1);
    } else if (command == "throw") {
      throw std::runtime_error("the probe's loop failed");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* socket = std::getenv("PROBE_DEV_LOG")) return WriteEventLog(socket, argc, argv);
  if (EnvSet("PROBE_OWN_MOUNTS")) {
    const std::string why = OwnMountNamespace();
    Say(why.empty() ? "own-mounts" : "own-mounts-unavailable: " + why);
  }

  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  TLinuxServiceHost host("QuillonDockRelay", exe.string(),
                         {(exe.parent_path() / "drives").string()});
  host.SetDeviceChangeHandler([] { Say(std::string("device-change ") + ThreadName()); });

  int source[2];
  if (pipe2(source, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
  std::function<void()> endWatch;
  endWatch = host.AddPollSource(source[0], POLLIN, [&] {
    char byte;
    while (read(source[0], &byte, 1) == 1) {
    }
    Say(std::string("source ") + ThreadName());
    endWatch();
  });

  TProbeService service(host, source[1]);
  const int exitCode = host.Run(service, argc, argv);
  close(source[0]);
  close(source[1]);
  return exitCode;
}
