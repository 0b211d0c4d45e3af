// The Linux service host as systemd and a terminal see it: host_probe runs a trivial service under
// the real TLinuxServiceHost, and these tests play the manager (notification socket, signals, the
// manager's SystemState) and the user (Ctrl-C, the drives folder, --install).
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/platform/linux/ProbeProcess.h"

namespace {

using namespace hosttest;

const fs::path Probe = HOST_PROBE;

std::vector<std::string> Lines(std::initializer_list<const char*> lines) {
  return {lines.begin(), lines.end()};
}

// Reads the probe's next lines, which must be exactly these.
void ExpectLines(TProbe& probe, const std::vector<std::string>& expected) {
  for (const std::string& line : expected) {
    const auto got = probe.NextLine();
    ASSERT_TRUE(got) << "no line where \"" << line << "\" was expected";
    ASSERT_EQ(*got, line);
  }
}

// Starts the probe's service and waits until its loop runs.
void ExpectRunning(TProbe& probe) {
  ExpectLines(probe, Lines({"start service", "execute service"}));
}

// Stops the probe as systemctl stop would, and expects a clean end.
void ExpectCleanStop(TProbe& probe) {
  probe.Signal(SIGTERM);
  ExpectLines(probe, Lines({"stop service", "execute-end service"}));
  EXPECT_EQ(probe.RestOfOutput(), std::vector<std::string>());
  EXPECT_EQ(probe.Wait(), 0);
}

// A copy of the probe in a program folder of its own (with a drives folder of its own).
fs::path CopyProbe(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / "host_probe";
  fs::copy_file(Probe, copy);
  return copy;
}

TEST(LinuxServiceHostTest, ReportsReadyAfterAStartAndHandlesStopSignalsBetweenPasses) {
  TTempDir dir;
  TDatagramSocket notify(dir.Path() / "notify");
  TProbe probe(Probe, {}, {{"NOTIFY_SOCKET", notify.Path()}});

  EXPECT_EQ(notify.Next(), "READY=1");
  // READY=1 follows the start, whose line is therefore already written.
  ExpectRunning(probe);

  // A long pass: the stop and two Ctrl-C that come during it wait for the pass to end.
  probe.Send("hold");
  ExpectLines(probe, Lines({"hold"}));
  probe.Signal(SIGTERM);
  probe.Signal(SIGINT);
  probe.Signal(SIGINT);
  probe.Send("go");
  ExpectLines(probe, Lines({"held", "stop service", "execute-end service"}));
  EXPECT_EQ(probe.RestOfOutput(), std::vector<std::string>());
  EXPECT_EQ(probe.Wait(), 0);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
}

TEST(LinuxServiceHostTest, AFailedStartEndsWithExitCodeOneAndNeverReportsReady) {
  TTempDir dir;
  TDatagramSocket notify(dir.Path() / "notify");
  TProbe probe(Probe, {}, {{"NOTIFY_SOCKET", notify.Path()}, {"PROBE_FAIL_START", "1"}});

  ExpectLines(probe, Lines({"start-failed service"}));
  EXPECT_EQ(probe.RestOfOutput(), std::vector<std::string>());
  EXPECT_EQ(probe.Wait(), 1);
  // The probe has ended: anything it sent is queued already.
  EXPECT_EQ(notify.Next(0ms), std::nullopt);
}

TEST(LinuxServiceHostTest, ALoopThatEndsByAnExceptionEndsWithExitCodeOne) {
  TProbe probe(Probe, {});
  ExpectRunning(probe);
  probe.Send("throw");
  EXPECT_EQ(probe.RestOfOutput(), std::vector<std::string>());
  EXPECT_EQ(probe.Wait(), 1);
}

TEST(LinuxServiceHostTest, RunsPostedWorkOnTheMainThreadInOrder) {
  TProbe probe(Probe, {});
  ExpectRunning(probe);
  probe.Send("post 200");
  for (int i = 0; i < 200; ++i) ExpectLines(probe, {"work " + std::to_string(i) + " main"});
  ExpectCleanStop(probe);
}

TEST(LinuxServiceHostTest, ServesAddedPollSourcesOnTheMainThreadUntilTheirWatchEnds) {
  TProbe probe(Probe, {});
  ExpectRunning(probe);
  probe.Send("source");
  ExpectLines(probe, Lines({"source main"}));
  // The watch ended itself: the pipe is readable again, but the loop no longer serves it. The
  // loop serves its sources before posted work, so the work's line would come second.
  probe.Send("source");
  probe.Send("post 1");
  ExpectLines(probe, Lines({"work 0 main"}));
  ExpectCleanStop(probe);
}

TEST(LinuxServiceHostTest, EachEntryEventOfTheDrivesFolderIsADeviceChangeOnTheMainThread) {
  TTempDir dir;
  const fs::path exe = CopyProbe(dir.Path() / "program");
  fs::create_directories(dir.Path() / "program" / "drives");
  fs::create_directories(dir.Path() / "recorder");
  // In a mount namespace of its own where possible, so that no mount elsewhere adds changes.
  TProbe probe(exe, {}, {{"PROBE_OWN_MOUNTS", "1"}});
  ASSERT_TRUE(probe.NextLine().value_or("").starts_with("own-mounts"));
  ExpectRunning(probe);

  fs::create_directory_symlink(dir.Path() / "recorder", dir.Path() / "program" / "drives" / "e");
  EXPECT_EQ(probe.NextLine(true), "device-change main");
  fs::remove(dir.Path() / "program" / "drives" / "e");
  EXPECT_EQ(probe.NextLine(true), "device-change main");
  ExpectCleanStop(probe);
}

TEST(LinuxServiceHostTest, EachChangeOfTheMountTableIsADeviceChangeOnTheMainThread) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "mnt");
  TProbe probe(Probe, {}, {{"PROBE_OWN_MOUNTS", "1"}});
  const std::string first = probe.NextLine().value_or("");
  if (first != "own-mounts") GTEST_SKIP() << "no mount namespace of its own: " << first;
  ExpectRunning(probe);

  probe.Send("mount " + (dir.Path() / "mnt").string());
  // The mount is the service thread's, the notification the main thread's: either comes first.
  std::vector<std::string> lines{probe.NextLine(true).value_or(""),
                                 probe.NextLine(true).value_or("")};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, Lines({"device-change main", "mounted"}));
  ExpectCleanStop(probe);
}

// The user's systemd manager as far as the host asks it: the private socket
// $XDG_RUNTIME_DIR/systemd/private, answering the manager's SystemState.
class TFakeUserManager {
 public:
  TFakeUserManager(const fs::path& runtimeDir, std::string state) : FState(std::move(state)) {
    fs::create_directories(runtimeDir / "systemd");
    const std::string path = (runtimeDir / "systemd" / "private").string();
    FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListen, 4) != 0)
      throw std::runtime_error("cannot listen on " + path);
    FStop = eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeUserManager() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FStop, &one, sizeof one);
    FThread.join();
    close(FListen);
    close(FStop);
  }
  TFakeUserManager(const TFakeUserManager&) = delete;
  TFakeUserManager& operator=(const TFakeUserManager&) = delete;

  int Queries() const { return FQueries.load(); }

 private:
  std::string FState;
  int FListen = -1;
  int FStop = -1;
  std::atomic<int> FQueries{0};
  std::thread FThread;

  static int GetSystemState(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
    auto* self = static_cast<TFakeUserManager*>(userdata);
    ++self->FQueries;
    return sd_bus_message_append(reply, "s", self->FState.c_str());
  }

  static constexpr sd_bus_vtable ManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("SystemState", "s", GetSystemState, 0, 0),
      SD_BUS_VTABLE_END,
  };

  bool Stopping() const {
    pollfd stop{FStop, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
  }

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{FListen, POLLIN, 0}, {FStop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int connection = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) ServeConnection(connection);
    }
  }

  void ServeConnection(int connection) {
    sd_bus* bus = nullptr;
    sd_id128_t id;
    if (sd_bus_new(&bus) < 0 || sd_id128_randomize(&id) < 0) {
      close(connection);
      sd_bus_unref(bus);
      return;
    }
    sd_bus_set_fd(bus, connection, connection);
    sd_bus_set_server(bus, 1, id);
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", ManagerVtable, this);
    if (sd_bus_start(bus) >= 0) {
      // Until the host hangs up.
      while (!Stopping()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed == 0) sd_bus_wait(bus, 100'000);
      }
    }
    sd_bus_flush_close_unref(bus);
  }
};

struct TStopSignalCase {
  const char* Name;
  const char* ManagerState;     // nullptr: no manager is reachable
  const char* SystemdVariable;  // what tells the host that systemd runs it; nullptr: a terminal
  int Signal;
  const char* Handler;
};

void PrintTo(const TStopSignalCase& c, std::ostream* out) {
  *out << c.Name;
}

class StopSignalTest : public ::testing::TestWithParam<TStopSignalCase> {};

TEST_P(StopSignalTest, IsAShutdownOnlyWhileTheUsersManagerIsStopping) {
  const TStopSignalCase& c = GetParam();
  TTempDir dir;
  TDatagramSocket notify(dir.Path() / "notify");
  std::optional<TFakeUserManager> manager;
  std::map<std::string, std::string> env;
  if (c.ManagerState) {
    manager.emplace(dir.Path() / "runtime", c.ManagerState);
    env["XDG_RUNTIME_DIR"] = (dir.Path() / "runtime").string();
  }
  if (c.SystemdVariable)
    env[c.SystemdVariable] = std::string(c.SystemdVariable) == "NOTIFY_SOCKET"
                                 ? notify.Path().string()
                                 : "0123456789abcdef0123456789abcdef";
  TProbe probe(Probe, {}, env);
  ExpectRunning(probe);

  probe.Signal(c.Signal);
  ExpectLines(probe, {std::string(c.Handler) + " service", "execute-end service"});
  EXPECT_EQ(probe.RestOfOutput(), std::vector<std::string>());
  EXPECT_EQ(probe.Wait(), 0);
  if (manager) {
    EXPECT_EQ(manager->Queries() > 0, c.SystemdVariable != nullptr);
  }
  if (c.SystemdVariable && std::string(c.SystemdVariable) == "NOTIFY_SOCKET") {
    EXPECT_EQ(notify.Next(), "READY=1");
    EXPECT_EQ(notify.Next(), "STOPPING=1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSignalTest,
    ::testing::Values(
        TStopSignalCase{"StoppingManager", "stopping", "NOTIFY_SOCKET", SIGTERM, "shutdown"},
        TStopSignalCase{"StoppingManagerSeenByInvocationId", "stopping", "INVOCATION_ID", SIGTERM,
                        "shutdown"},
        TStopSignalCase{"RunningManager", "running", "NOTIFY_SOCKET", SIGTERM, "stop"},
        TStopSignalCase{"NoManager", nullptr, "NOTIFY_SOCKET", SIGTERM, "stop"},
        // From a terminal the manager is not asked, whatever it would say.
        TStopSignalCase{"CtrlCInATerminal", "stopping", nullptr, SIGINT, "stop"},
        TStopSignalCase{"KillInATerminal", nullptr, nullptr, SIGTERM, "stop"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --install and --uninstall, with a home and config folder of the test's own and no manager.
class InstallTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  fs::path Home = Dir.Path() / "home";
  // Characters that ExecStart splits at or expands.
  fs::path Exe = CopyProbe(Dir.Path() / "prog %h dir $HOME");

  int Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["HOME"] = Home.string();
    TProbe probe(Exe, args, env);
    probe.RestOfOutput();
    return probe.Wait();
  }

  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The shipped unit, line by line, with the program's path as ExecStart.
  std::string ExpectedUnit() const {
    std::istringstream lines(
        ReadText(fs::path(DOCKRELAY_SOURCE_DIR) / "packaging/dockrelay.service"));
    std::string unit;
    int execStarts = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("ExecStart=")) {
        ++execStarts;
        line = "ExecStart=\"" + Dir.Path().string() + "/prog %%h dir $HOME/host_probe\"";
      }
      unit += line + "\n";
    }
    EXPECT_EQ(execStarts, 1);
    return unit;
  }

  // systemd's own reading of the unit: its settings are valid and ExecStart names the program.
  void ExpectSystemdAccepts(const fs::path& unit) {
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) {
      std::cerr << "systemd-analyze is not installed: the unit is not verified\n";
      return;
    }
    fs::create_directories(Dir.Path() / "runtime");
    fs::permissions(Dir.Path() / "runtime", fs::perms::owner_all);
    TProbe verify(
        analyze, {"--user", "verify", unit.string()},
        {{"HOME", Home.string()}, {"XDG_RUNTIME_DIR", (Dir.Path() / "runtime").string()}});
    verify.RestOfOutput();
    EXPECT_EQ(verify.Wait(), 0);
  }
};

TEST_F(InstallTest, WritesTheUserUnitWhereTheUsersManagerLooksAndRemovesItAgain) {
  struct TWhere {
    std::map<std::string, std::string> Env;
    fs::path Folder;
  };
  const TWhere places[] = {
      {{{"XDG_CONFIG_HOME", (Dir.Path() / "config").string()}}, Dir.Path() / "config"},
      {{}, Home / ".config"},
      // A relative XDG_CONFIG_HOME is not a valid setting and is ignored.
      {{{"XDG_CONFIG_HOME", "config"}}, Home / ".config"},
  };
  for (const TWhere& place : places) {
    SCOPED_TRACE(place.Folder);
    const fs::path unit = place.Folder / "systemd/user/QuillonDockRelay.service";
    ASSERT_EQ(Run({"--install"}, place.Env), 0);
    EXPECT_EQ(ReadText(unit), ExpectedUnit());
    ExpectSystemdAccepts(unit);

    // Enabled by hand in the user's session, which left the link of WantedBy behind.
    const fs::path wanted = place.Folder / "systemd/user/default.target.wants";
    fs::create_directories(wanted);
    fs::create_symlink(unit, wanted / "QuillonDockRelay.service");
    std::ofstream(wanted / "other.service") << "";

    ASSERT_EQ(Run({"--uninstall"}, place.Env), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(unit)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(wanted / "QuillonDockRelay.service")));
    EXPECT_TRUE(fs::exists(wanted / "other.service"));
    // Nothing left to remove is not a failure.
    EXPECT_EQ(Run({"--uninstall"}, place.Env), 0);
  }
}

TEST_F(InstallTest, RefusesAProgramPathThatSystemdWouldRefuse) {
  for (const char* folder : {"line\nbreak", "tab\tbed", "quo\"ted", "it's", "back\\slash"}) {
    SCOPED_TRACE(folder);
    Exe = CopyProbe(Dir.Path() / folder);
    EXPECT_EQ(Run({"--install"}), 1);
    EXPECT_FALSE(fs::exists(Home / ".config/systemd/user/QuillonDockRelay.service"));
  }
}

TEST_F(InstallTest, AnyOtherCommandLineShowsTheUsageAndChangesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"install"}, {"--install", "extra"}, {"--uninstall", "--install"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), 2);
  }
  EXPECT_FALSE(fs::exists(Home));
}

}  // namespace
