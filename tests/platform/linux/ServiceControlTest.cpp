// The Linux service control against the user's systemd manager: without one, every call reads 0
// or is refused; with one (a developer's session), a unit of its own is driven through its states.
#include "platform/linux/ServiceControl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/UpdateTestSupport.h"
#include "tests/support/linux/ProcessSupport.h"

namespace {

TEST(SystemdServiceControl, WithoutAManagerStatesReadZeroAndRequestsAreRefused) {
  TTempFolder empty;
  TEnvironmentScope runtime("XDG_RUNTIME_DIR", empty.Path());
  TEnvironmentScope session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + empty.Path() + "bus");
  EXPECT_FALSE(ConnectUserManager());
  TSystemdServiceControl control;
  EXPECT_EQ(control.GetServiceState("QuillonDockRelay"), ServiceStateUnreadable);
  EXPECT_FALSE(control.SendStopControl("QuillonDockRelay"));
  EXPECT_FALSE(control.StartServiceByName("QuillonDockRelay"));
}

// Polls the state until it reads wanted; the last state read when it never does.
uint8_t WaitForState(TSystemdServiceControl& control, const std::string& name, uint8_t wanted) {
  uint8_t state = control.GetServiceState(name);
  for (int i = 0; i < 100 && state != wanted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = control.GetServiceState(name);
  }
  return state;
}

TEST(SystemdServiceControl, DrivesAUserUnitAndRefusesWhatWindowsRefuses) {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (!ConnectUserManager() || !runtimeDir || !*runtimeDir)
    GTEST_SKIP() << "no systemd user manager is reachable";
  // A runtime unit of the manager: gone at the latest when the manager ends.
  const std::string name = "dockrelay-test-" + std::to_string(getpid());
  const std::string unitFolder = std::string(runtimeDir) + "/systemd/user/";
  RunShell("mkdir -p '" + unitFolder + "'");
  WriteWholeFile(unitFolder + name + ".service",
                 "[Service]\nExecStart=/bin/sleep 600\nExecStop=/bin/sleep 0.5\n");
  RunShell("systemctl --user daemon-reload");

  TSystemdServiceControl control;
  EXPECT_EQ(control.GetServiceState(name), ServiceStopped);
  EXPECT_FALSE(control.SendStopControl(name));
  EXPECT_TRUE(control.StartServiceByName(name));
  EXPECT_EQ(WaitForState(control, name, ServiceRunning), ServiceRunning);
  EXPECT_FALSE(control.StartServiceByName(name));
  EXPECT_TRUE(control.SendStopControl(name));
  // The stop command takes half a second: the unit is seen stopping first.
  EXPECT_EQ(control.GetServiceState(name), ServiceStopPending);
  EXPECT_EQ(WaitForState(control, name, ServiceStopped), ServiceStopped);

  std::remove((unitFolder + name + ".service").c_str());
  RunShell("systemctl --user daemon-reload");
  EXPECT_EQ(control.GetServiceState(name), ServiceStateUnreadable);
  EXPECT_EQ(control.GetServiceState("dockrelay-no-such-unit"), ServiceStateUnreadable);
}

}  // namespace
