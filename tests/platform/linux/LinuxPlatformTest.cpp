// The Linux native platform: registry hives, the clock and starting programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/Clock.h"
#include "platform/linux/NativePlatform.h"
#include "platform/linux/ProcessLauncher.h"
#include "tests/support/TempFolder.h"

namespace {

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class TEnv {
 public:
  // The previous value is saved before Set so that the destructor can restore it; a variable that
  // was unset leaves FOld empty and is unset again.
  TEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    Set(value);
  }
  // Nested TEnv objects for one name unwind in reverse order, and each puts back the value it saw
  // when it was made.
  ~TEnv() { Set(FOld ? FOld->c_str() : nullptr); }

 private:
  std::string FName;
  std::optional<std::string> FOld;
  void Set(const char* value) {
    if (value) {
      setenv(FName.c_str(), value, 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
};

// Reads a whole file as bytes; a file that is missing or unreadable gives an empty string, which
// OurChildren relies on when a process exits while /proc is listed.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- TNativePlatform ---

TEST(NativePlatform, TheGivenVersionPlaysTheVersionResource) {
  {
    // Platform() reports the TNativePlatform that is alive, and the inner block ends the first one
    // before the versionless one is built.
    TNativePlatform native(std::string("3.0.29.0"));
    EXPECT_EQ(Platform().System->FileVersion(), "3.0.29.0");
  }
  TNativePlatform versionless(std::nullopt);
  EXPECT_EQ(Platform().System->FileVersion(), std::nullopt);
}

TEST(NativePlatform, RegistryHivesFollowTheEnvironment) {
  TTempFolder temp;
  // Both hive roots point into the temp folder and are set before TNativePlatform is constructed.
  TEnv machine("ORVANE_REGISTRY_LOCAL_MACHINE", (temp.Path() + "lm").c_str());
  TEnv user("ORVANE_REGISTRY_CURRENT_USER", (temp.Path() + "cu").c_str());
  TNativePlatform native(std::nullopt);
  Platform().Registry->WriteString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay",
                                   "location", "Lab");
  Platform().Registry->WriteString(THKey::CurrentUser, "Software\\Orvane\\x", "a", "b");
  // Backslashes in the key become folders under the hive root, and each value is a file holding
  // its text plus one line end, e.g. "Lab\n".
  EXPECT_EQ(ReadText(temp.Path() + "lm/Software/Policies/QuillonDockRelay/location"), "Lab\n");
  EXPECT_EQ(ReadText(temp.Path() + "cu/Software/Orvane/x/a"), "b\n");
}

TEST(NativePlatform, DefaultRegistryRoots) {
  // Both override variables are removed so that the default roots apply, and HOME is fixed so the
  // expected paths do not depend on the account running the test.
  TEnv machine("ORVANE_REGISTRY_LOCAL_MACHINE", nullptr);
  TEnv user("ORVANE_REGISTRY_CURRENT_USER", nullptr);
  TEnv home("HOME", "/home/author");
  EXPECT_EQ(LocalMachineRegistryRoot(), "/etc/opt/orvane/registry/");
  {
    TEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(CurrentUserRegistryRoot(), "/srv/config/orvane/registry/");
  }
  // An empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, the same as when
  // the variable is unset below.
  for (const char* ignored : {"", "relative/config"}) {
    TEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(CurrentUserRegistryRoot(), "/home/author/.config/orvane/registry/");
  }
  TEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(CurrentUserRegistryRoot(), "/home/author/.config/orvane/registry/");
}

// --- The clock ---

TEST(LinuxClock, LocalDateTimeFollowsTheTimeZone) {
  // The same moment in two zones without summer time.
  for (const auto& [zone, hours] : {std::pair{"UTC0", 0}, std::pair{"EST5", -5}}) {
    TEnv tz("TZ", zone);
    // tzset makes the C library reread TZ after each change; the call after the loop rereads the
    // value TEnv put back.
    tzset();
    // 86400 + 3600 seconds is 01:00 UTC on the epoch's second day; in EST5 it is (24 + 1 - 5) % 24
    // = 20:00 on day 1, and 999999999 ns gives 999 ms.
    const TDateTime value = LocalDateTime(86400 + 3600, 999999999);
    const TDateTimeParts parts = DecodeDateTime(value);
    EXPECT_EQ(parts.Day, hours < 0 ? 1 : 2) << zone;
    EXPECT_EQ(parts.Hour, (24 + 1 + hours) % 24) << zone;
    EXPECT_EQ(parts.Second, 0) << zone;
    EXPECT_EQ(parts.MilliSecond, 999) << zone;  // milliseconds are cut, not rounded up
  }
  tzset();
}

TEST(LinuxClock, NowAndTickCountAdvance) {
  TLinuxClock clock;
  // The before value is taken to whole seconds, so now can only be equal or later.
  const TDateTime before = LocalDateTime(time(nullptr), 0);
  const uint32_t ticks = clock.TickCount();
  clock.Sleep(50);
  // Unsigned subtraction still gives the right elapsed count if the 32-bit tick counter wraps
  // between the two reads.
  const uint32_t elapsed = clock.TickCount() - ticks;
  const TDateTime now = clock.Now();
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 5 * OneSecond);
}

// --- Starting programs ---

// Processes whose parent is this test program.
std::vector<std::string> OurChildren() {
  std::vector<std::string> children;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = ReadText(entry.path().string() + "/stat");
    // The command name in /proc/<pid>/stat sits in parentheses and may hold spaces or ')', so the
    // fields are read from after the last ')', with the state two characters on and then the
    // parent pid.
    const size_t close = stat.rfind(')');
    // Entries of /proc that are not processes, or processes gone before the read, give no ')' and
    // are skipped.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    // Each child is recorded as "pid state", so a zombie shows as Z in the failure message.
    if (parent == self) children.push_back(entry.path().filename().string() + " " + state);
  }
  return children;
}

// Polls every 20 ms up to 500 times, about ten seconds, then checks one last time.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class ProcessLauncher : public testing::Test {
 protected:
  TTempFolder Temp{"platform"};
  TLinuxProcessLauncher Launcher;
};

TEST_F(ProcessLauncher, StartsDetachedAndCleanAndLeavesNoZombie) {
  const std::string script = Temp.Path() + "probe.sh";
  // The shell's own status is read by a child, which starts with the shell's signal mask (the
  // shell itself blocks signals for moments while it forks).
  std::ofstream(script) << "#!/bin/sh\n"
                           "{ echo $$; cat /proc/self/stat; echo; grep SigBlk /proc/self/status;\n"
                           "  ls -l /proc/$$/fd; echo \"args:$#:$2:$3\"; } > \"$1.tmp\"\n"
                           "mv \"$1.tmp\" \"$1\"\n";
  // The script writes its report under a temporary name and renames it, so the existence check
  // never sees a half-written report; owner_all makes the script executable.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A descriptor without close-on-exec and a blocked SIGTERM, as the service has.
  const int leak = open((Temp.Path() + "leak-marker").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leak, 0);
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The old mask is kept and restored right after ShellOpen, so SIGTERM is blocked only while the
  // program is launched.
  pthread_sigmask(SIG_BLOCK, &term, &previous);

  const std::string report = Temp.Path() + "report";
  // The argument string holds runs of spaces, and args:3:second:third shows it is split on
  // whitespace with the empty pieces dropped, while the report path arrives as $1.
  Launcher.ShellOpen(script, report + "  second   third");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(leak);

  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(report); }));
  const std::string text = ReadText(report);
  std::istringstream stat(text);
  std::string shell, pid, name, state, parent, group, session;
  // The report starts with the shell's pid ($$), followed by a child's stat fields: pid, name,
  // state, parent, process group and session.
  stat >> shell >> pid >> name >> state >> parent >> group >> session;
  // A session id equal to the shell's pid means the shell leads a session of its own.
  EXPECT_EQ(session, shell) << "not a session of its own";
  // SigBlk of all zeros means the child started with no signal blocked, although the test had
  // SIGTERM blocked during the launch.
  EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
  // Stdin and stderr go to /dev/null, and the open leak-marker descriptor is not inherited.
  EXPECT_NE(text.find(" 0 -> /dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2 -> /dev/null"), std::string::npos) << text;
  EXPECT_EQ(text.find("leak-marker"), std::string::npos) << text;
  EXPECT_NE(text.find("args:3:second:third"), std::string::npos) << text;
  // An empty child list means every launched process has been reaped, so none is left as a zombie.
  EXPECT_TRUE(WaitFor([] { return OurChildren().empty(); }))
      << testing::PrintToString(OurChildren());
}

TEST_F(ProcessLauncher, AMissingProgramIsNotReported) {
  // Neither call reports an error, and whatever child a program that cannot run leaves behind must
  // still exit and be reaped.
  Launcher.ShellOpen(Temp.Path() + "missing", "a b");
  Launcher.ShellOpen("no-such-program-on-path", "");
  EXPECT_TRUE(WaitFor([] { return OurChildren().empty(); }));
}

TEST_F(ProcessLauncher, FindsProgramsOnThePath) {
  Launcher.ShellOpen("touch", Temp.Path() + "touched");
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Temp.Path() + "touched"); }));
  EXPECT_TRUE(WaitFor([] { return OurChildren().empty(); }));
}

}  // namespace
