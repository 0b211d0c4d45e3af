#pragma once
// Runs host_probe as a child process and talks to it through its stdin and stdout; plays the
// systemd manager's notification socket. Every wait is bounded by a time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a loaded machine under ThreadSanitizer; only a failing test waits this long.
constexpr auto Patience = 20s;

inline int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A fresh folder, removed with everything in it at the end of the test.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "host_tests.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// A Unix datagram socket bound to a path: what NOTIFY_SOCKET or /dev/log name.
class TDatagramSocket {
 public:
  explicit TDatagramSocket(fs::path path) : FPath(std::move(path)) {
    FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + FPath.string());
  }
  ~TDatagramSocket() { close(FFd); }
  TDatagramSocket(const TDatagramSocket&) = delete;
  TDatagramSocket& operator=(const TDatagramSocket&) = delete;
  const fs::path& Path() const { return FPath; }

  // The next datagram, waiting up to timeout; empty when none came.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = Patience) {
    pollfd ready{FFd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(got));
  }

 private:
  fs::path FPath;
  int FFd = -1;
};

// host_probe (or a copy of it) as a child process. The environment is the test's own without
// anything that would reach a real systemd manager or session bus, plus the given settings.
class TProbe {
 public:
  TProbe(const fs::path& exe, std::vector<std::string> args,
         const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "NOTIFY_SOCKET" || name == "INVOCATION_ID" || name == "XDG_RUNTIME_DIR" ||
          name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_CONFIG_HOME" || env.count(name))
        continue;
      environment.push_back(text);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    args.insert(args.begin(), exe.string());

    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int error = posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    FInput = input[1];
    FOutput = output[0];
    if (error != 0) throw std::runtime_error("cannot start " + exe.string());
  }

  ~TProbe() {
    if (!FExited) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FInput);
    close(FOutput);
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(FInput, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void Signal(int signal) { ASSERT_EQ(kill(FPid, signal), 0); }

  // The next line of output, waiting up to the time-out; empty when none came or output ended.
  // Device changes that the machine's own mounts cause may come at any time: unless asked for,
  // their lines are skipped.
  std::optional<std::string> NextLine(bool withDeviceChanges = false) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (;;) {
      const size_t end = FBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        if (!withDeviceChanges && line.starts_with("device-change")) continue;
        return line;
      }
      pollfd ready{FOutput, POLLIN, 0};
      if (poll(&ready, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = read(FOutput, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      FBuffer.append(buffer, static_cast<size_t>(got));
    }
  }

  // Every remaining line of output, once the probe has closed it (device changes skipped).
  std::vector<std::string> RestOfOutput() {
    std::vector<std::string> lines;
    while (auto line = NextLine()) lines.push_back(*line);
    return lines;
  }

  // The exit code; -1 when the probe was killed by a signal or did not end in time.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!FExited) {
      int status = 0;
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) {
        FExited = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  std::string FBuffer;
  bool FExited = false;
  int FStatus = -1;
};

}  // namespace hosttest
