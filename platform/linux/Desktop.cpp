/*
 * Shows the program on a Linux desktop over the user's D-Bus session bus: a StatusNotifierItem
 * tray icon drawn as one of four coloured balls, and desktop notifications for alerts.
 * TLinuxDesktop posts each request to the host's main thread, where a shared TSession owns the bus
 * connection. The posted work holds only a weak pointer, so a request that arrives after the
 * session is gone does nothing. The session connects on first use, exports the item's properties
 * through a vtable, asks for a per-process bus name, and registers with the watcher once that name
 * is granted or a watcher appears. Incoming traffic is served when the host's descriptor watch
 * reports the bus readable.
 */
#include "platform/linux/Desktop.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/XmlText.h"

namespace {

// Reported as the item's Id and Title, the tooltip's title and the notifications' application
// name.
constexpr char AppName[] = "Quillon DockRelay";
constexpr char ItemPath[] = "/StatusNotifierItem";
constexpr char ItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char WatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char NotificationsName[] = "org.freedesktop.Notifications";

// The tray icon index SetIcon accepts runs from 0 to BallCount - 1, one per colour below.
constexpr int BallCount = 4;
// Each ball in the sizes panels ask for most; the host scales the nearest one.
constexpr int BallSizes[] = {16, 22, 32};

struct TRgb {
  int R, G, B;
};
// Blue (reading), green (recorder present), red (none present), yellow (flushing).
constexpr TRgb BallColours[BallCount] = {
    {0x30, 0x70, 0xF0}, {0x30, 0xC8, 0x30}, {0xE8, 0x30, 0x30}, {0xF8, 0xD8, 0x20}};

// One ball as ARGB32 in network byte order (A, R, G, B per pixel, not premultiplied), lit from
// the upper left: components darken with the distance from the light, each floored at 0, and a
// soft white spot marks the light itself. The rim's alpha is its coverage of 4x4 samples.
std::vector<uint8_t> DrawBall(int index, int size) {
  // For size 16: the centre is 8, the radius 7.5 and the light at (5.375, 5).
  const TRgb base = BallColours[index];
  const double centre = size / 2.0;
  const double radius = size / 2.0 - 0.5;
  const double lightX = centre - radius * 0.35, lightY = centre - radius * 0.4;
  // Zero-filled, so pixels outside the ball keep alpha 0 and stay transparent.
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int sample = 0; sample < 16; ++sample) {
        // sample % 4 picks the column and sample / 4 the row of a 4x4 grid, at offsets 0.125 to
        // 0.875 within the pixel.
        const double dx = x + (sample % 4 + 0.5) / 4 - centre;
        const double dy = y + (sample / 4 + 0.5) / 4 - centre;
        if (dx * dx + dy * dy <= radius * radius) ++covered;
      }
      if (covered == 0) continue;
      // far is 0 at the light and reaches 1 at 1.5 radii from it, capped there; at size 16 that is
      // 11.25 pixels.
      const double far =
          std::min(1.0, std::hypot(x + 0.5 - lightX, y + 0.5 - lightY) / (radius * 1.5));
      const int darken = static_cast<int>(far * 130);
      // Shine is non-zero only within 0.3 of that range (3.375 pixels at size 16). It reaches 0.7
      // at the light, where it blends 70% of the way to white.
      const double shine = std::max(0.0, 1 - far / 0.3) * 0.7;
      const auto shade = [&](int component) {
        const int dark = std::max(0, component - darken);
        // Worked example: a component of 48 darkened by 40 gives 8; with shine 0.7 it becomes 8 +
        // 247 * 0.7 = 180.9, rounded to 181.
        return static_cast<uint8_t>(std::lround(dark + (255 - dark) * shine));
      };
      uint8_t* pixel = &pixels[(static_cast<size_t>(y) * size + x) * 4];
      // Alpha is the covered share of the 16 samples: 16 gives 255, 8 gives 127.
      pixel[0] = static_cast<uint8_t>(covered * 255 / 16);
      pixel[1] = shade(base.R);
      pixel[2] = shade(base.G);
      pixel[3] = shade(base.B);
    }
  }
  return pixels;
}

// sd-bus refuses strings that are not UTF-8 (or that hold code points D-Bus forbids): every byte
// that does not belong to a valid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
  static const std::string Replacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // length stays 0 for bytes that cannot start a sequence: continuation bytes 0x80 to 0xBF, 0xC0
    // and 0xC1 (which can only start overlong forms), and 0xF5 and above.
    size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07;
    }
    // A sequence cut off by the end of the text is invalid. A trailing "\xE2\x82" becomes two
    // replacements: one for the lead byte, then one for the stray continuation byte.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // Each length has a smallest code point it may carry, which rejects overlong forms: E0 81 81
    // decodes to 0x41, below 0x800.
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also rejects surrogates, points above 0x10FFFF, the noncharacters U+FDD0 to U+FDEF and any
    // ending in FFFE or FFFF, and NUL.
    valid = valid && point >= shortest[length] && point <= 0x10FFFF &&
            (point < 0xD800 || point > 0xDFFF) && (point < 0xFDD0 || point > 0xFDEF) &&
            (point & 0xFFFE) != 0xFFFE && point != 0;
    if (valid) {
      result.append(text, i, length);
      i += length;
    } else {
      // Only the one byte is replaced, so a valid sequence right after a bad byte is kept.
      result += Replacement;
      ++i;
    }
  }
  return result;
}

// Notification servers read the body as markup.
std::string EscapeMarkup(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (const char* entity = XmlEntity(static_cast<unsigned char>(c))) {
      result += entity;
    } else {
      result += c;
    }
  }
  return result;
}

// 0x00BBGGRR as "#RRGGBB".
std::string HexColour(uint32_t colour) {
  // Seven characters and the terminator fit exactly; 0x00336699 gives "#996633".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF,
                (colour >> 16) & 0xFF);
  return text;
}

}  // namespace

// Everything on the bus; lives on the main thread only.
class TLinuxDesktop::TSession : public std::enable_shared_from_this<TSession> {
 public:
  // Draws all four balls in all three sizes once, so the IconPixmap getter only copies bytes;
  // FBalls[index][i] has the size BallSizes[i].
  explicit TSession(TWatchFd watchFd) : FWatchFd(std::move(watchFd)) {
    for (int index = 0; index < BallCount; ++index) {
      for (const int size : BallSizes) FBalls[index].push_back(DrawBall(index, size));
    }
  }
  ~TSession() { Close(); }

  void SetIcon(int index) {
    // An unchanged index sends no signal. NewIcon makes the tray host read IconPixmap again, which
    // is why that property is not marked constant.
    if (index < 0 || index >= BallCount || !Open() || index == FIcon) return;
    FIcon = index;
    sd_bus_emit_signal(FBus, ItemPath, ItemInterface, "NewIcon", nullptr);
  }

  void Notify(const TDesktopAlert& alert) {
    if (!Open()) return;
    // Both texts are made valid UTF-8, since sd-bus would refuse the whole call otherwise. Only
    // the body is escaped, as only it is read as markup.
    const std::string summary = ValidUtf8(alert.Header);
    const std::string body = EscapeMarkup(ValidUtf8(alert.Message));
    // The call's arguments, in order: application name, 0 for no notification to replace, no icon,
    // summary, body, an empty action list, three colour hints as string variants, and the display
    // time in milliseconds as the expiry.
    const std::string background = HexColour(alert.BaseColour);
    const std::string foreground = HexColour(alert.FontColour);
    // No reply is asked for: without a notification server the alert is simply not seen.
    sd_bus_call_method_async(FBus, nullptr, NotificationsName, "/org/freedesktop/Notifications",
                             NotificationsName, "Notify", nullptr, nullptr, "susssasa{sv}i",
                             AppName, 0u, "", summary.c_str(), body.c_str(), 0, 3, "bgcolor", "s",
                             background.c_str(), "fgcolor", "s", foreground.c_str(), "frcolor", "s",
                             "#000000", static_cast<int32_t>(alert.DisplayMs));
  }

 private:
  // Called with a descriptor, the events and a callback; what it returns ends that watch and is
  // kept in FUnwatch.
  TWatchFd FWatchFd;
  std::function<void()> FUnwatch;
  sd_bus* FBus = nullptr;
  int FIcon = 0;
  // The name form the StatusNotifierItem convention uses, made unique per process by the pid.
  std::string FItemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  std::vector<std::vector<uint8_t>> FBalls[BallCount];

  static const sd_bus_vtable ItemVTable[];

  // Connects when not connected; false when no session bus can be reached.
  bool Open() {
    if (FBus) return true;
    // A failure leaves FBus null, so the next SetIcon or Notify tries to connect again.
    if (sd_bus_open_user(&FBus) < 0) {
      FBus = nullptr;
      return false;
    }
    // A watcher that starts (or restarts) later gets the item too.
    const std::string watcherMatch =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='") +
        WatcherName + "'";
    // The vtable gets this as userdata, which the property getters cast back. Any failed step
    // closes the half-made connection so the next attempt starts clean.
    if (sd_bus_add_object_vtable(FBus, nullptr, ItemPath, ItemInterface, ItemVTable, this) < 0 ||
        sd_bus_add_match_async(FBus, nullptr, watcherMatch.c_str(), OnWatcherChanged, nullptr,
                               this) < 0 ||
        sd_bus_request_name_async(FBus, nullptr, FItemName.c_str(), 0, OnNameAcquired, this) < 0) {
      Close();
      return false;
    }
    // weak_from_this works because TLinuxDesktop holds the session in a shared_ptr. A watch
    // callback that fires after the session is destroyed finds the pointer expired and does
    // nothing.
    std::weak_ptr<TSession> weak = weak_from_this();
    FUnwatch = FWatchFd(sd_bus_get_fd(FBus), POLLIN, [weak] {
      if (const auto session = weak.lock()) session->Process();
    });
    return true;
  }

  void Close() {
    // exchange clears FUnwatch before calling it, so a later Close, such as the destructor's after
    // a lost connection, does not end the watch twice.
    if (FUnwatch) std::exchange(FUnwatch, nullptr)();
    // sd_bus_close_unref returns null, which resets FBus so Open connects again.
    if (FBus) FBus = sd_bus_close_unref(FBus);
  }

  // Serves what arrived; a lost connection is closed, and the next change connects again.
  void Process() {
    if (!FBus) return;
    int result;
    // sd_bus_process handles one message per call and returns a positive value while it did work.
    // It is repeated until nothing is left (0) or it fails (negative).
    do {
      result = sd_bus_process(FBus, nullptr);
    } while (result > 0);
    // Close also stops the watch; the next SetIcon or Notify reconnects through Open.
    if (result < 0 || sd_bus_is_open(FBus) <= 0) Close();
  }

  void RegisterItem() {
    // No reply is awaited. If no watcher exists yet, OnWatcherChanged sends this again once one
    // appears.
    sd_bus_call_method_async(FBus, nullptr, WatcherName, "/StatusNotifierWatcher", WatcherName,
                             "RegisterStatusNotifierItem", nullptr, nullptr, "s",
                             FItemName.c_str());
  }

  static int OnNameAcquired(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // The bus's answers to RequestName: primary owner, and owner already.
    constexpr uint32_t PrimaryOwner = 1, AlreadyOwner = 4;
    uint32_t outcome = 0;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "u", &outcome) >= 0 &&
        (outcome == PrimaryOwner || outcome == AlreadyOwner)) {
      static_cast<TSession*>(userdata)->RegisterItem();
    }
    return 0;
  }

  static int OnWatcherChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    // The signal carries the name, the old owner and the new owner. An empty new owner means the
    // watcher went away, so only a newly owned name triggers registration.
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) >= 0 && *newOwner) {
      static_cast<TSession*>(userdata)->RegisterItem();
    }
    return 0;
  }

  static int GetText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void*, sd_bus_error*) {
    // Category and Status have fixed answers; Id, Title and any other text property read the
    // application name.
    const std::string name = property;
    return sd_bus_message_append(reply, "s",
                                 name == "Category" ? "ApplicationStatus"
                                 : name == "Status" ? "Active"
                                                    : AppName);
  }

  static int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    // The tooltip struct is: no icon name, no pixmaps, the application name as title, and an empty
    // description.
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, AppName, "");
  }

  static int GetIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    // Sends the current ball in every drawn size as width, height and ARGB bytes. A negative
    // sd-bus result stops the building and is returned as the getter's error.
    const auto& balls = static_cast<TSession*>(userdata)->FBalls;
    const int icon = static_cast<TSession*>(userdata)->FIcon;
    int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (size_t i = 0; result >= 0 && i < std::size(BallSizes); ++i) {
      const auto& pixels = balls[icon][i];
      if ((result = sd_bus_message_open_container(reply, 'r', "iiay")) < 0 ||
          (result = sd_bus_message_append(reply, "ii", BallSizes[i], BallSizes[i])) < 0 ||
          (result = sd_bus_message_append_array(reply, 'y', pixels.data(), pixels.size())) < 0) {
        break;
      }
      result = sd_bus_message_close_container(reply);
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
  }

  // The icon offers no actions: clicks and scrolls are accepted and change nothing.
  static int IgnoreAction(sd_bus_message* call, void*, sd_bus_error*) {
    // An empty reply, so the caller's method call completes instead of waiting for a timeout.
    return sd_bus_reply_method_return(call, nullptr);
  }
};

// The text and tooltip properties are constant, so clients may cache them. IconPixmap is not,
// since SetIcon changes it and announces that with NewIcon.
const sd_bus_vtable TLinuxDesktop::TSession::ItemVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetIconPixmap, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", IgnoreAction, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", IgnoreAction, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", IgnoreAction, 0),
    SD_BUS_METHOD("Scroll", "is", "", IgnoreAction, 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_VTABLE_END};

// The session is owned through a shared_ptr so that posted work and the descriptor watch can hold
// weak pointers to it.
TLinuxDesktop::TLinuxDesktop(IServiceHost& host, TWatchFd watchFd)
    : FHost(host), FSession(std::make_shared<TSession>(std::move(watchFd))) {}

TLinuxDesktop::~TLinuxDesktop() = default;

void TLinuxDesktop::SetTrayIcon(int index) {
  // Posted rather than run here, since the session lives on the main thread only. Work still
  // queued after the desktop is destroyed finds the weak pointer expired.
  FHost.PostToMainThread([weak = std::weak_ptr<TSession>(FSession), index] {
    if (const auto session = weak.lock()) session->SetIcon(index);
  });
}

void TLinuxDesktop::ShowAlert(const TDesktopAlert& alert) {
  // The alert is copied into the closure, so the caller's object need not outlive this call.
  FHost.PostToMainThread([weak = std::weak_ptr<TSession>(FSession), alert] {
    if (const auto session = weak.lock()) session->Notify(alert);
  });
}
