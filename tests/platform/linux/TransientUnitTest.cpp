// The hand-over's process start on Linux: a program given by its full path runs as a unit of the
// user's systemd manager when one is reachable, and as a detached child otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/ProcessLauncher.h"
#include "platform/linux/ServiceControl.h"
#include "tests/support/UpdateTestSupport.h"
#include "tests/support/linux/ProcessSupport.h"

namespace {

// A script that reports where it runs: its arguments, its parent process and its control group.
class TProbe {
 public:
  TProbe() {
    WriteWholeFile(Script(),
                   "#!/bin/sh\n"
                   "{ echo \"args:$#:$2:$3\"; echo \"parent:$PPID\"; cat /proc/$$/cgroup; }"
                   " > \"$1.part\"\n"
                   "mv \"$1.part\" \"$1\"\n");
    std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
  }
  std::string Script() const { return FFolder.Path() + "probe-script.sh"; }
  std::string Report() const { return FFolder.Path() + "report"; }
  // The report, once the probe has written it (empty after 10 s without).
  std::string WaitForReport() const {
    for (int i = 0; i < 500 && !std::filesystem::exists(Report()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadWholeFile(Report());
  }

 private:
  TTempFolder FFolder;
};

TEST(TransientUnit, UnderAUserManagerTheProgramRunsAsAUnitOfItsOwn) {
  if (!ConnectUserManager()) GTEST_SKIP() << "no systemd user manager is reachable";
  TProbe probe;
  TLinuxProcessLauncher launcher;
  launcher.ShellOpen(probe.Script(), probe.Report() + " second third");
  const std::string report = probe.WaitForReport();
  EXPECT_NE(report.find("args:3:second:third\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("parent:" + std::to_string(getpid()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("/probe-script.sh-" + std::to_string(getpid()) + "-"), std::string::npos)
      << report;
}

TEST(TransientUnit, WithoutAUserManagerTheProgramStartsDetached) {
  TTempFolder empty;
  TProbe probe;
  {
    TEnvironmentScope runtime("XDG_RUNTIME_DIR", empty.Path());
    TEnvironmentScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + empty.Path() + "bus");
    TLinuxProcessLauncher launcher;
    launcher.ShellOpen(probe.Script(), probe.Report() + " second third");
  }
  const std::string report = probe.WaitForReport();
  EXPECT_NE(report.find("args:3:second:third\n"), std::string::npos) << report;
  EXPECT_NE(report.find("parent:" + std::to_string(getpid()) + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("/probe-script.sh-"), std::string::npos) << report;
}

}  // namespace
