/*
 * Runs TLinuxDesktop against a private dbus-daemon started per test, with a fake shell on the same
 * bus that can serve a notification server and a tray watcher. Both the desktop and the shell are
 * driven by one TTestMainLoop, so each check runs the loop until a condition holds. The tests
 * cover how an alert turns into one Notify call, how the tray item registers and publishes its
 * ball for each state, and what happens when the watcher appears late. They also cover a lost bus
 * being dropped and reached again, work posted by a destroyed desktop, and a desktop with no bus
 * at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/Desktop.h"
#include "tests/platform/linux/TestMainLoop.h"

namespace {

const std::string Bad = "\xEF\xBF\xBD";  // U+FFFD, what a broken byte becomes
// The bus name the tests expect the desktop's tray item to own: the process id followed by a
// suffix of 1.
const std::string ItemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";

// A session bus of the test's own: dbus-daemon with a private socket folder and no services to
// start on demand, so only what the test sets up answers.
class TPrivateBus {
 public:
  TPrivateBus() {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable buffer that ends in
    // those six characters.
    std::string folder = (std::filesystem::temp_directory_path() / "desktop-test-XXXXXX").string();
    if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = folder;
    const std::string config = FFolder + "/bus.conf";
    // The daemon listens on a socket inside the test's own folder, and the policy lets any
    // connection own any name and send anywhere, so the fake shell can take the service names.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << FFolder
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const std::string configArg = "--config-file=" + config;
    // dbus-daemon writes its address to this descriptor, which the child inherits across exec.
    const std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
    const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", printArg.c_str(), nullptr};
    FPid = fork();
    if (FPid == 0) {
      // It dies with the test, even one that crashes, and keeps off the test's output (it warns
      // that it cannot raise its descriptor limit; a start that fails shows as no address).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Only the three standard descriptors are redirected, so the pipe's write end stays open in
      // the daemon for the address.
      const int null = open("/dev/null", O_RDWR);
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
      close(pipeFds[0]);
      execvp(argv[0], const_cast<char**>(argv));
      // Reached only when exec fails; the child's write end closes with it, and the parent then
      // reads an empty address.
      _exit(127);
    }
    // The parent's write end must be closed before reading, or a daemon that never starts would
    // leave read blocked instead of hitting end of file.
    close(pipeFds[1]);
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') FAddress += c;
    close(pipeFds[0]);
    if (FAddress.empty()) {
      Stop();
      throw std::runtime_error("dbus-daemon did not start");
    }
  }
  ~TPrivateBus() {
    Stop();
    std::filesystem::remove_all(FFolder);
  }
  const std::string& Address() const { return FAddress; }
  void Stop() {
    // The guard makes Stop safe to call twice, once from a test and again from the destructor; a
    // failed fork leaves FPid at -1 and is skipped too.
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = 0;
  }

 private:
  std::string FFolder;
  std::string FAddress;
  pid_t FPid = 0;
};

// Deleter for TMessage, so each reply the shell keeps is unreferenced when it goes out of scope.
struct TMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using TMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;

struct TNotification {
  std::string AppName;
  // Any value but 0 would do as the default: a check for 0 then fails when the field was never
  // read.
  uint32_t ReplacesId = 99;
  std::string Icon, Summary, Body;
  std::vector<std::string> Actions;
  std::map<std::string, std::string> Hints;
  int32_t Timeout = 0;
};

struct TPixmap {
  // Argb holds the bytes as read from the reply; ExpectBall treats byte 0 of each pixel as alpha.
  int Width, Height;
  std::vector<uint8_t> Argb;
};

// The user's side of the bus: a notification server and a tray host's watcher, each present once
// the test asks for it. Served by the test's main loop like the desktop.
class TFakeShell {
 public:
  std::vector<TNotification> Notifications;
  std::vector<std::string> Items;  // what was registered with the watcher
  int NewIcons = 0;

  // Any failed step throws, and the NewIcon match counts that signal from every sender on the bus.
  // From then on the loop calls Process whenever the connection's socket is readable.
  TFakeShell(const std::string& address, TTestMainLoop& loop) : FLoop(loop) {
    if (sd_bus_new(&FBus) < 0 || sd_bus_set_address(FBus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(FBus, 1) < 0 || sd_bus_start(FBus) < 0 ||
        sd_bus_add_match(FBus, nullptr,
                         "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'",
                         OnNewIcon, this) < 0) {
      throw std::runtime_error("fake shell cannot reach the bus");
    }
    FUnwatch = loop.WatchFd()(sd_bus_get_fd(FBus), POLLIN, [this] { Process(); });
  }
  ~TFakeShell() {
    if (FUnwatch) FUnwatch();
    sd_bus_close_unref(FBus);
  }

  void ServeNotifications() {
    Serve("/org/freedesktop/Notifications", "org.freedesktop.Notifications", NotificationsVTable);
  }
  void ServeWatcher() {
    Serve("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", WatcherVTable);
  }

  // Asks the bus whether name has an owner; the loop runs until it answers.
  bool HasOwner(const std::string& name) {
    const TMessage reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner", name.c_str(), nullptr);
    int owned = 0;
    // A call that failed or never came back yields false, the same as a name without an owner.
    return reply && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
  }

  std::string ItemText(const char* property) {
    const TMessage reply = GetItemProperty(property);
    const char* text = "";
    // text starts as an empty string, so a failed read returns "" as well as adding a failure.
    EXPECT_GE(sd_bus_message_read(reply.get(), "v", "s", &text), 0) << property;
    return text;
  }

  // The title of the item's tool tip.
  std::string ItemToolTip() {
    const TMessage reply = GetItemProperty("ToolTip");
    sd_bus_message* m = reply.get();
    const char *icon = "", *title = "", *text = "";
    // The tool tip is a variant holding a struct of icon name, pixmaps, title and text; the
    // pixmaps are skipped and only the title is returned.
    EXPECT_GE(sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)"), 0);
    EXPECT_GE(sd_bus_message_enter_container(m, 'r', "sa(iiay)ss"), 0);
    EXPECT_GE(sd_bus_message_read(m, "s", &icon), 0);
    EXPECT_GE(sd_bus_message_skip(m, "a(iiay)"), 0);
    EXPECT_GE(sd_bus_message_read(m, "ss", &title, &text), 0);
    return title;
  }

  std::vector<TPixmap> ItemPixmaps() {
    const TMessage reply = GetItemProperty("IconPixmap");
    sd_bus_message* m = reply.get();
    std::vector<TPixmap> pixmaps;
    EXPECT_GE(sd_bus_message_enter_container(m, 'v', "a(iiay)"), 0);
    EXPECT_GE(sd_bus_message_enter_container(m, 'a', "(iiay)"), 0);
    // Each struct of width, height and bytes is entered in turn; entering returns 0 at the end of
    // the array and stops the loop.
    while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
      TPixmap pixmap{};
      const void* data = nullptr;
      size_t size = 0;
      EXPECT_GE(sd_bus_message_read(m, "ii", &pixmap.Width, &pixmap.Height), 0);
      EXPECT_GE(sd_bus_message_read_array(m, 'y', &data, &size), 0);
      // The bytes are copied because data points into the reply, which is freed when this method
      // returns.
      pixmap.Argb.assign(static_cast<const uint8_t*>(data),
                         static_cast<const uint8_t*>(data) + size);
      pixmaps.push_back(std::move(pixmap));
      sd_bus_message_exit_container(m);
    }
    return pixmaps;
  }

 private:
  TTestMainLoop& FLoop;
  sd_bus* FBus = nullptr;
  std::function<void()> FUnwatch;
  static const sd_bus_vtable NotificationsVTable[];
  static const sd_bus_vtable WatcherVTable[];

  void Serve(const char* path, const char* name, const sd_bus_vtable* vtable) {
    ASSERT_GE(sd_bus_add_object_vtable(FBus, nullptr, path, name, vtable, this), 0);
    ASSERT_GE(sd_bus_request_name(FBus, name, 0), 0);
  }

  void Process() {
    int result;
    do {
      // Drains every pending message, since sd_bus_process returns a positive value while there
      // was work.
      result = sd_bus_process(FBus, nullptr);
    } while (result > 0);
    // On an error or a closed connection the watch is ended once: std::exchange empties FUnwatch
    // before the call, so the destructor does not end it again, and a dead socket stops waking the
    // loop.
    if ((result < 0 || sd_bus_is_open(FBus) <= 0) && FUnwatch) std::exchange(FUnwatch, nullptr)();
  }

  // One call whose answer the loop waits for; empty when it fails or does not come.
  TMessage Call(const char* destination, const char* path, const char* interface,
                const char* member, const char* first, const char* second) {
    std::optional<TMessage> answer;
    // A method error stores an empty TMessage, so the wait still ends and the caller sees a
    // failure; a good reply is referenced because sd-bus releases it after the callback.
    const auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
      auto& target = *static_cast<std::optional<TMessage>*>(userdata);
      target.emplace(sd_bus_message_is_method_error(reply, nullptr) ? nullptr
                                                                    : sd_bus_message_ref(reply));
      return 0;
    };
    // With no second argument the call uses signature "s", as NameHasOwner needs; with two it uses
    // "ss", as Properties.Get needs.
    const int sent = second
                         ? sd_bus_call_method_async(FBus, nullptr, destination, path, interface,
                                                    member, onReply, &answer, "ss", first, second)
                         : sd_bus_call_method_async(FBus, nullptr, destination, path, interface,
                                                    member, onReply, &answer, "s", first);
    EXPECT_GE(sent, 0);
    EXPECT_TRUE(FLoop.RunUntil([&] { return answer.has_value(); })) << member;
    return answer ? std::move(*answer) : TMessage();
  }

  TMessage GetItemProperty(const char* property) {
    TMessage reply =
        Call(ItemName.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
             "org.kde.StatusNotifierItem", property);
    if (!reply) ADD_FAILURE() << "no " << property;
    return reply;
  }

  static int OnNewIcon(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++static_cast<TFakeShell*>(userdata)->NewIcons;
    return 0;
  }

  static int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    TNotification n;
    const char *app, *icon, *summary, *body, *text;
    // The reads follow the Notify signature in order: five scalars, the array of actions, the
    // dictionary of hints, then the timeout.
    sd_bus_message_read(m, "susss", &app, &n.ReplacesId, &icon, &summary, &body);
    n.AppName = app, n.Icon = icon, n.Summary = summary, n.Body = body;
    sd_bus_message_enter_container(m, 'a', "s");
    while (sd_bus_message_read(m, "s", &text) > 0) n.Actions.push_back(text);
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key;
      sd_bus_message_read(m, "s", &key);
      if (sd_bus_message_read(m, "v", "s", &text) > 0) {
        n.Hints[key] = text;
      } else {
        sd_bus_message_skip(m, "v");
        // A hint that is not a string is recorded under a marker, so comparing the whole hint map
        // shows it instead of dropping it.
        n.Hints[key] = "(not a string)";
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "i", &n.Timeout);
    static_cast<TFakeShell*>(userdata)->Notifications.push_back(n);
    // Answers with notification id 1 so the sender's call completes.
    return sd_bus_reply_method_return(m, "u", 1u);
  }

  static int OnRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* item = "";
    sd_bus_message_read(m, "s", &item);
    // Records the argument as sent; the tests expect it to be the item's bus name.
    static_cast<TFakeShell*>(userdata)->Items.push_back(item);
    return sd_bus_reply_method_return(m, nullptr);
  }
};

const sd_bus_vtable TFakeShell::NotificationsVTable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, 0),
    SD_BUS_VTABLE_END};
const sd_bus_vtable TFakeShell::WatcherVTable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegisterItem, 0),
    SD_BUS_VTABLE_END};

// DisplayMs of 5000 is what the notification test expects as the timeout, and the font colour
// defaults to 0.
TDesktopAlert Alert(std::string header, std::string message, uint32_t base, uint32_t font = 0) {
  TDesktopAlert alert;
  alert.Header = std::move(header);
  alert.Message = std::move(message);
  alert.BaseColour = alert.BodyFrom = base;
  alert.FontColour = font;
  alert.DisplayMs = 5000;
  return alert;
}

// The ball of each tray state: its centre shows the named components well above the others,
// its corners are transparent, in every size the host may pick.
void ExpectBall(const std::vector<TPixmap>& pixmaps, int index) {
  static const char* const Names[] = {"blue", "green", "red", "yellow"};
  // Byte positions within an ARGB pixel that must be strong: blue is byte 3, green 2, red 1, and
  // yellow both red and green.
  static const std::vector<int> Strong[] = {{3}, {2}, {1}, {1, 2}};  // ARGB byte positions
  SCOPED_TRACE(Names[index]);
  ASSERT_EQ(pixmaps.size(), 3u);
  const int sizes[] = {16, 22, 32};
  for (size_t i = 0; i < pixmaps.size(); ++i) {
    const TPixmap& p = pixmaps[i];
    EXPECT_EQ(p.Width, sizes[i]);
    EXPECT_EQ(p.Height, sizes[i]);
    // Each size must be a full ARGB image of width × height × 4 bytes before pixels are indexed.
    ASSERT_EQ(p.Argb.size(), static_cast<size_t>(p.Width * p.Height * 4));
    EXPECT_EQ(p.Argb[0], 0) << "corner alpha";
    // The centre pixel's offset: for 16×16 it is (8 × 16 + 8) × 4 = 544.
    const uint8_t* centre = &p.Argb[((p.Height / 2) * p.Width + p.Width / 2) * 4];
    EXPECT_EQ(centre[0], 255) << "centre alpha";
    for (const int strong : Strong[index]) {
      for (int weak = 1; weak <= 3; ++weak) {
        if (std::find(Strong[index].begin(), Strong[index].end(), weak) != Strong[index].end()) {
          continue;
        }
        // Each strong channel must exceed every channel outside Strong by at least 0x40; alpha,
        // byte 0, is never compared.
        EXPECT_GE(centre[strong], centre[weak] + 0x40) << "size " << p.Width;
      }
    }
  }
}

class DesktopTest : public testing::Test {
 protected:
  // Members are destroyed in reverse order, so the desktop goes first, then the shell, the loop
  // and last the bus.
  TPrivateBus Bus;
  TTestMainLoop Loop;
  std::optional<TFakeShell> Shell;
  TLinuxDesktop Desktop{Loop, Loop.WatchFd()};

  // The address is set after Desktop is built; the tests still expect the desktop to reach this
  // bus.
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address().c_str(), 1); }
};

struct TAlertCase {
  const char* Name;
  TDesktopAlert Alert;
  std::string Summary, Body, Background, Foreground;
};
void PrintTo(const TAlertCase& c, std::ostream* out) {
  *out << c.Name;
}

class DesktopAlertTest : public DesktopTest, public testing::WithParamInterface<TAlertCase> {};

TEST_P(DesktopAlertTest, BecomesOneNotification) {
  const TAlertCase& c = GetParam();
  // The shell is made inside the test, after the fixture's desktop, and serves only notifications.
  Shell.emplace(Bus.Address(), Loop);
  Shell->ServeNotifications();
  Desktop.ShowAlert(c.Alert);
  ASSERT_TRUE(Loop.RunUntil([&] { return !Shell->Notifications.empty(); }));
  ASSERT_EQ(Shell->Notifications.size(), 1u);
  const TNotification& n = Shell->Notifications[0];
  EXPECT_EQ(n.AppName, "Quillon DockRelay");
  EXPECT_EQ(n.ReplacesId, 0u);
  EXPECT_EQ(n.Summary, c.Summary);
  EXPECT_EQ(n.Body, c.Body);
  EXPECT_TRUE(n.Actions.empty());
  // These three are the only hints expected; the frame colour is black in every row.
  const std::map<std::string, std::string> hints = {
      {"bgcolor", c.Background}, {"fgcolor", c.Foreground}, {"frcolor", "#000000"}};
  EXPECT_EQ(n.Hints, hints);
  EXPECT_EQ(n.Timeout, 5000);
}

// The colour's bytes are reversed into the hint: base 0x5555DD gives "#DD5555", and the font
// 0x102030 gives "#302010". In MarkupInBody the summary passes unchanged while the body's markup
// is escaped. In Windows1252Bytes a byte that is not valid UTF-8 becomes one replacement
// character. Base 0 gives black for both colours.
INSTANTIATE_TEST_SUITE_P(
    Texts, DesktopAlertTest,
    testing::Values(
        TAlertCase{"PluggedIn",
                   Alert("Gravador detectado", "Estão 1 gravador(es) presente(s)", 0x55DD55),
                   "Gravador detectado", "Estão 1 gravador(es) presente(s)", "#55DD55", "#000000"},
        TAlertCase{"Windows1252Bytes",
                   Alert("Gravador desligado", "Est\xE3o 0 gravador(es) presente(s)", 0x5555DD),
                   "Gravador desligado", "Est" + Bad + "o 0 gravador(es) presente(s)", "#DD5555",
                   "#000000"},
        TAlertCase{"MarkupInBody",
                   Alert("<O gravador> & pronto", "<b>a & b</b>", 0xDDDD55, 0x102030),
                   "<O gravador> & pronto", "&lt;b&gt;a &amp; b&lt;/b&gt;", "#55DDDD", "#302010"},
        TAlertCase{"BrokenSequences",
                   Alert("\xC3\x28 \xED\xA0\x80 \xF0\x9F\x98\x80 \xEF\xBF\xBE x\xE2\x82",
                         "\xC0\xAF ok \xF4\x90\x80\x80", 0),
                   Bad + "( " + Bad + Bad + Bad + " \xF0\x9F\x98\x80 " + Bad + Bad + Bad + " x" +
                       Bad + Bad,
                   Bad + Bad + " ok " + Bad + Bad + Bad + Bad, "#000000", "#000000"}),
    [](const testing::TestParamInfo<TAlertCase>& info) { return info.param.Name; });

TEST_F(DesktopTest, TrayItemRegistersAndShowsEachBall) {
  Shell.emplace(Bus.Address(), Loop);
  Shell->ServeNotifications();
  Shell->ServeWatcher();
  Desktop.SetTrayIcon(1);
  ASSERT_TRUE(Loop.RunUntil([&] { return !Shell->Items.empty(); }));
  EXPECT_EQ(Shell->Items, std::vector<std::string>{ItemName});
  EXPECT_EQ(Shell->ItemText("Category"), "ApplicationStatus");
  EXPECT_EQ(Shell->ItemText("Id"), "Quillon DockRelay");
  EXPECT_EQ(Shell->ItemText("Title"), "Quillon DockRelay");
  EXPECT_EQ(Shell->ItemText("Status"), "Active");
  EXPECT_EQ(Shell->ItemToolTip(), "Quillon DockRelay");
  ExpectBall(Shell->ItemPixmaps(), 1);

  // Visits every other state and ends on 1, the state the next step sets again.
  for (const int index : {2, 3, 0, 1}) {
    const int before = Shell->NewIcons;
    // Changed from another thread, as the service's loop does.
    std::thread([&] { Desktop.SetTrayIcon(index); }).join();
    ASSERT_TRUE(Loop.RunUntil([&] { return Shell->NewIcons == before + 1; })) << index;
    ExpectBall(Shell->ItemPixmaps(), index);
  }

  // The same state again changes nothing: no NewIcon ahead of the alert that follows it.
  const int before = Shell->NewIcons;
  Desktop.SetTrayIcon(1);
  Desktop.ShowAlert(Alert("Gravador detectado", "x", 0x55DD55));
  ASSERT_TRUE(Loop.RunUntil([&] { return !Shell->Notifications.empty(); }));
  EXPECT_EQ(Shell->NewIcons, before);
  // Changing states does not register the item a second time.
  EXPECT_EQ(Shell->Items.size(), 1u);
}

TEST_F(DesktopTest, WatcherStartingLaterGetsTheItem) {
  Shell.emplace(Bus.Address(), Loop);
  // Neither a notification server nor a watcher yet: both changes go nowhere, quietly.
  Desktop.ShowAlert(Alert("Gravador detectado", "Estão 1 gravador(es) presente(s)", 0x55DD55));
  Desktop.SetTrayIcon(2);
  // Waiting until the item owns its name makes sure the watcher starts after the item exists.
  ASSERT_TRUE(Loop.RunUntil([&] { return Shell->HasOwner(ItemName); }));
  Shell->ServeWatcher();
  ASSERT_TRUE(Loop.RunUntil([&] { return !Shell->Items.empty(); }));
  EXPECT_EQ(Shell->Items, std::vector<std::string>{ItemName});
  ExpectBall(Shell->ItemPixmaps(), 2);
  // The alert shown without a server is not sent again later.
  EXPECT_TRUE(Shell->Notifications.empty());
}

TEST_F(DesktopTest, LostBusIsLetGoAndReachedAgain) {
  Shell.emplace(Bus.Address(), Loop);
  Shell->ServeWatcher();
  Desktop.SetTrayIcon(1);
  ASSERT_TRUE(Loop.RunUntil([&] { return !Shell->Items.empty(); }));
  // One watch for the desktop's connection and one for the shell's.
  ASSERT_EQ(Loop.WatchCount(), 2u);

  Bus.Stop();
  // Both connections see the hang-up and end their watches, so nothing spins on a dead socket.
  ASSERT_TRUE(Loop.RunUntil([&] { return Loop.WatchCount() == 0; }));

  TPrivateBus second;
  // The desktop is expected to reach the new bus through the environment variable set here.
  setenv("DBUS_SESSION_BUS_ADDRESS", second.Address().c_str(), 1);
  // The old shell stays in Shell with its connection already closed; this one serves the new bus.
  TFakeShell shell(second.Address(), Loop);
  shell.ServeWatcher();
  Desktop.SetTrayIcon(3);
  ASSERT_TRUE(Loop.RunUntil([&] { return !shell.Items.empty(); }));
  ExpectBall(shell.ItemPixmaps(), 3);
}

TEST_F(DesktopTest, ChangesPostedBeforeDestructionDoNothing) {
  Shell.emplace(Bus.Address(), Loop);
  Shell->ServeWatcher();
  {
    TLinuxDesktop gone(Loop, Loop.WatchFd());
    gone.SetTrayIcon(1);
    gone.ShowAlert(Alert("Gravador detectado", "x", 0x55DD55));
  }
  // Runs what the destroyed desktop posted; it must neither open a connection nor take the item's
  // name.
  Loop.RunPosted();
  EXPECT_EQ(Loop.WatchCount(), 1u) << "only the shell's connection";
  EXPECT_FALSE(Shell->HasOwner(ItemName));
}

TEST(DesktopWithoutBus, CallsReturnQuietly) {
  // A socket path that does not exist, so every attempt to connect fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dockrelay-test-bus", 1);
  TTestMainLoop loop;
  TLinuxDesktop desktop(loop, loop.WatchFd());
  testing::internal::CaptureStderr();
  for (int index = 0; index < 4; ++index) {
    desktop.SetTrayIcon(index);
    desktop.ShowAlert(Alert("Gravador detectado", "Estão 1 gravador(es) presente(s)", 0x55DD55));
    loop.RunPosted();
  }
  // All four states and their alerts fail without writing to stderr or leaving a watch behind.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loop.WatchCount(), 0u);
}

}  // namespace
