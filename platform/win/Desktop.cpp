#include "platform/win/Desktop.h"

#include "platform/win/WinApi.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char TrayTip[] = "Quillon DockRelay";
constexpr char StoppedSuffix[] = " (parado)";
constexpr char TrayClass[] = "DockRelayTray";
constexpr wchar_t AlertClass[] = L"DesktopAlert";
constexpr UINT TrayIconId = 1;
constexpr UINT_PTR DisplayTimer = 1;

constexpr int BallCount = 4;
constexpr int BallSize = 16;
struct TRgb {
  int R, G, B;
};
// Blue (reading), green (recorder present), red (none present), yellow (flushing).
constexpr TRgb BallColours[BallCount] = {
    {0x30, 0x70, 0xF0}, {0x30, 0xC8, 0x30}, {0xE8, 0x30, 0x30}, {0xF8, 0xD8, 0x20}};

// The alert's geometry in pixels: the caption band on top carries the close button at its right.
constexpr int AlertWidth = 300;
constexpr int AlertHeight = 84;
constexpr int CaptionHeight = 18;
constexpr int CloseSize = 12;
constexpr int TextMargin = 10;
// Between alerts that are open at the same time, stacked upwards from the corner.
constexpr int AlertGap = 4;

// One ball of BallSize pixels as 32-bit BGRA rows from the top, alpha not premultiplied (as icons
// keep it), lit from the upper left: components darken with the distance from the light, each
// floored at 0, and a soft white spot marks the light itself. The rim's alpha is its coverage of
// 4x4 samples.
void DrawBall(const TRgb& base, uint8_t* pixels) {
  constexpr double Centre = BallSize / 2.0;
  constexpr double Radius = BallSize / 2.0 - 0.5;
  const double lightX = Centre - Radius * 0.35, lightY = Centre - Radius * 0.4;
  for (int y = 0; y < BallSize; ++y) {
    for (int x = 0; x < BallSize; ++x) {
      uint8_t* pixel = pixels + (y * BallSize + x) * 4;
      int covered = 0;
      for (int sample = 0; sample < 16; ++sample) {
        const double dx = x + (sample % 4 + 0.5) / 4 - Centre;
        const double dy = y + (sample / 4 + 0.5) / 4 - Centre;
        if (dx * dx + dy * dy <= Radius * Radius) ++covered;
      }
      if (covered == 0) {
        std::fill(pixel, pixel + 4, 0);
        continue;
      }
      const double distance =
          std::min(1.0, std::hypot(x + 0.5 - lightX, y + 0.5 - lightY) / (Radius * 1.5));
      const int darken = static_cast<int>(distance * 130);
      const double shine = std::max(0.0, 1 - distance / 0.3) * 0.7;
      const auto shade = [&](int component) {
        const int dark = std::max(0, component - darken);
        return static_cast<uint8_t>(std::lround(dark + (255 - dark) * shine));
      };
      pixel[0] = shade(base.B);
      pixel[1] = shade(base.G);
      pixel[2] = shade(base.R);
      pixel[3] = static_cast<uint8_t>(covered * 255 / 16);
    }
  }
}

// A ball icon from a 32-bit DIB section with alpha; null when the system refuses.
HICON MakeBallIcon(const TRgb& colour) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = BallSize;
  header.bV5Height = -BallSize;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HBITMAP image = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!image) return nullptr;
  DrawBall(colour, static_cast<uint8_t*>(bits));
  // With alpha in the image the mask only has to exist: all zero, rows padded to 16 bits.
  const std::vector<uint8_t> maskBits(BallSize * 2, 0);
  const HBITMAP mask = CreateBitmap(BallSize, BallSize, 1, 1, maskBits.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = image;
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
  }
  DeleteObject(image);
  return icon;
}

// Alert texts are Windows-1252 whatever the system's code page.
std::wstring FromWindows1252(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The client position of a mouse message.
POINT MousePoint(LPARAM lParam) {
  return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

HFONT TahomaFont(int characterHeight, int weight) {
  // A negative height is the character height, without the internal leading.
  return CreateFontW(-characterHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// Fills rect with a gradient between two 0x00BBGGRR colours, across or down.
void Gradient(HDC dc, const RECT& rect, uint32_t from, uint32_t to, bool down) {
  TRIVERTEX corners[2] = {};
  corners[0].x = rect.left;
  corners[0].y = rect.top;
  corners[0].Red = static_cast<COLOR16>(GetRValue(from) << 8);
  corners[0].Green = static_cast<COLOR16>(GetGValue(from) << 8);
  corners[0].Blue = static_cast<COLOR16>(GetBValue(from) << 8);
  corners[1].x = rect.right;
  corners[1].y = rect.bottom;
  corners[1].Red = static_cast<COLOR16>(GetRValue(to) << 8);
  corners[1].Green = static_cast<COLOR16>(GetGValue(to) << 8);
  corners[1].Blue = static_cast<COLOR16>(GetBValue(to) << 8);
  GRADIENT_RECT span = {0, 1};
  GradientFill(dc, corners, 2, &span, 1, down ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

}  // namespace

// Everything on the desktop; lives on the main thread only.
class TWinDesktop::TSession {
 public:
  TSession() = default;
  ~TSession() {
    // Each alert leaves the list as its window goes.
    for (TAlertWindow* alert : std::vector(FAlerts)) DestroyWindow(alert->Window);
    if (FTrayWindow) {
      if (FIconShown) {
        NOTIFYICONDATAA data = IconData();
        Shell_NotifyIconA(NIM_DELETE, &data);
      }
      DestroyWindow(FTrayWindow);
    }
    for (const HICON ball : FBalls) {
      if (ball) DestroyIcon(ball);
    }
    if (FHeaderFont) DeleteObject(FHeaderFont);
    if (FMessageFont) DeleteObject(FMessageFont);
    if (FClassesRegistered) {
      UnregisterClassA(TrayClass, Instance());
      UnregisterClassW(AlertClass, Instance());
    }
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  void SetIcon(int index) {
    if (index < 0 || index >= BallCount) return;
    FIcon = index;
    if (Open()) ShowIcon();
  }

  void SetStopped(bool stopped) {
    if (stopped == FStopped) return;
    FStopped = stopped;
    if (FIconShown) ShowIcon();
  }

  void Alert(const TDesktopAlert& alert) {
    if (!Open()) return;
    auto* window = new TAlertWindow(*this, alert);
    if (!window->Create()) delete window;
  }

 private:
  // One alert; its window owns it and frees it as the window goes.
  struct TAlertWindow {
    TSession& Session;
    TDesktopAlert Alert;
    std::wstring Header, Message;
    HWND Window = nullptr;
    int Slot = 0;
    bool CloseHot = false;

    TAlertWindow(TSession& session, const TDesktopAlert& alert)
        : Session(session),
          Alert(alert),
          Header(FromWindows1252(alert.Header)),
          Message(FromWindows1252(alert.Message)) {}

    bool Create() {
      RECT work{};
      if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      }
      Slot = Session.FreeSlot();
      int top = work.bottom - (Slot + 1) * AlertHeight - Slot * AlertGap;
      // A full column starts again at the corner.
      if (top < work.top) top = work.bottom - AlertHeight;
      // Owned by the hidden tray window, so that no taskbar shows a button for it.
      Window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, AlertClass,
                               AlertClass, WS_POPUP, work.right - AlertWidth, top, AlertWidth,
                               AlertHeight, Session.FTrayWindow, nullptr, Instance(), this);
      if (!Window) return false;
      Session.FAlerts.push_back(this);
      SetTimer(Window, DisplayTimer, Alert.DisplayMs, nullptr);
      ShowWindow(Window, SW_SHOWNOACTIVATE);
      return true;
    }

    RECT CloseButton() const {
      const int top = (CaptionHeight - CloseSize) / 2;
      return {AlertWidth - top - CloseSize, top, AlertWidth - top, top + CloseSize};
    }

    void Paint(HDC dc) {
      const RECT caption = {0, 0, AlertWidth, CaptionHeight};
      const RECT body = {0, CaptionHeight, AlertWidth, AlertHeight};
      Gradient(dc, caption, Alert.CaptionFrom, Alert.CaptionTo, false);
      Gradient(dc, body, Alert.BodyFrom, Alert.BodyTo, true);
      const RECT frame = {0, 0, AlertWidth, AlertHeight};
      FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

      // The close button: a light cross on the dark band, dark on a light square under the mouse.
      RECT button = CloseButton();
      COLORREF crossColour = RGB(0xF0, 0xF0, 0xF0);
      if (CloseHot) {
        const HBRUSH hot = CreateSolidBrush(Alert.BodyFrom);
        FillRect(dc, &button, hot);
        DeleteObject(hot);
        crossColour = Alert.FontColour;
      }
      const HPEN pen = CreatePen(PS_SOLID, 2, crossColour);
      const HGDIOBJ previousPen = SelectObject(dc, pen);
      InflateRect(&button, -3, -3);
      MoveToEx(dc, button.left, button.top, nullptr);
      LineTo(dc, button.right, button.bottom);
      MoveToEx(dc, button.right, button.top, nullptr);
      LineTo(dc, button.left, button.bottom);
      SelectObject(dc, previousPen);
      DeleteObject(pen);

      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, Alert.FontColour);
      const HGDIOBJ previousFont = SelectObject(dc, Session.FHeaderFont);
      RECT header = {TextMargin, CaptionHeight + 6, AlertWidth - TextMargin, CaptionHeight + 26};
      DrawTextW(dc, Header.c_str(), static_cast<int>(Header.size()), &header,
                DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, Session.FMessageFont);
      RECT message = {TextMargin, CaptionHeight + 30, AlertWidth - TextMargin, AlertHeight - 4};
      DrawTextW(dc, Message.c_str(), static_cast<int>(Message.size()), &message,
                DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, previousFont);
    }

    void SetCloseHot(bool hot) {
      if (hot == CloseHot) return;
      CloseHot = hot;
      const RECT button = CloseButton();
      InvalidateRect(Window, &button, FALSE);
      if (hot) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Window, 0};
        TrackMouseEvent(&track);
      }
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
      switch (message) {
        case WM_PAINT: {
          PAINTSTRUCT paint;
          const HDC dc = BeginPaint(Window, &paint);
          Paint(dc);
          EndPaint(Window, &paint);
          return 0;
        }
        case WM_PRINTCLIENT:
          Paint(reinterpret_cast<HDC>(wParam));
          return 0;
        case WM_TIMER:
          if (wParam != DisplayTimer) break;
          DestroyWindow(Window);
          return 0;
        case WM_MOUSEACTIVATE:
          return MA_NOACTIVATE;
        case WM_MOUSEMOVE: {
          const RECT button = CloseButton();
          SetCloseHot(PtInRect(&button, MousePoint(lParam)) != 0);
          return 0;
        }
        case WM_MOUSELEAVE:
          SetCloseHot(false);
          return 0;
        case WM_LBUTTONUP: {
          const RECT button = CloseButton();
          if (PtInRect(&button, MousePoint(lParam))) DestroyWindow(Window);
          return 0;
        }
        default:
          break;
      }
      return DefWindowProcW(Window, message, wParam, lParam);
    }

    static LRESULT CALLBACK Entry(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_NCCREATE) {
        auto* alert = static_cast<TAlertWindow*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        alert->Window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(alert));
      }
      auto* alert = reinterpret_cast<TAlertWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (!alert) return DefWindowProcW(window, message, wParam, lParam);
      if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        std::erase(alert->Session.FAlerts, alert);
        delete alert;
        return DefWindowProcW(window, message, wParam, lParam);
      }
      return alert->Handle(message, wParam, lParam);
    }
  };

  bool FClassesRegistered = false;
  HWND FTrayWindow = nullptr;
  // Sent to every top-level window when the notification area (re)starts: the icon is lost then.
  UINT FTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  HICON FBalls[BallCount] = {};
  int FIcon = 0;
  bool FIconShown = false;
  bool FStopped = false;
  HFONT FHeaderFont = nullptr;
  HFONT FMessageFont = nullptr;
  std::vector<TAlertWindow*> FAlerts;

  static HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

  // Makes the window classes, the hidden window that owns the tray icon, the icons and the fonts
  // when they do not exist yet; false when there is no display to make windows on.
  bool Open() {
    if (!FClassesRegistered) {
      WNDCLASSEXA tray{};
      tray.cbSize = sizeof tray;
      tray.lpfnWndProc = TrayEntry;
      tray.hInstance = Instance();
      tray.lpszClassName = TrayClass;
      WNDCLASSEXW alert{};
      alert.cbSize = sizeof alert;
      alert.lpfnWndProc = TAlertWindow::Entry;
      alert.hInstance = Instance();
      alert.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      alert.lpszClassName = AlertClass;
      if (!RegisterClassExA(&tray)) return false;
      if (!RegisterClassExW(&alert)) {
        UnregisterClassA(TrayClass, Instance());
        return false;
      }
      FClassesRegistered = true;
    }
    if (!FTrayWindow) {
      FTrayWindow = CreateWindowExA(WS_EX_TOOLWINDOW, TrayClass, TrayTip, WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, Instance(), this);
      if (!FTrayWindow) return false;
    }
    for (int index = 0; index < BallCount; ++index) {
      if (!FBalls[index]) FBalls[index] = MakeBallIcon(BallColours[index]);
    }
    if (!FHeaderFont) FHeaderFont = TahomaFont(15, FW_BOLD);
    if (!FMessageFont) FMessageFont = TahomaFont(13, FW_NORMAL);
    return true;
  }

  NOTIFYICONDATAA IconData() const {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = FTrayWindow;
    data.uID = TrayIconId;
    data.uFlags = NIF_ICON | NIF_TIP;
    data.hIcon = FBalls[FIcon];
    const std::string hint = TWinDesktop::TrayHint(FStopped);
    std::copy(hint.begin(), hint.end(), data.szTip);
    return data;
  }

  // Without a notification area (none on this desktop, or not started yet) the calls fail; the
  // next change tries again.
  void ShowIcon() {
    NOTIFYICONDATAA data = IconData();
    if (FIconShown && Shell_NotifyIconA(NIM_MODIFY, &data)) return;
    FIconShown = Shell_NotifyIconA(NIM_ADD, &data) != 0;
  }

  int FreeSlot() const {
    int slot = 0;
    while (std::any_of(FAlerts.begin(), FAlerts.end(),
                       [slot](const TAlertWindow* alert) { return alert->Slot == slot; })) {
      ++slot;
    }
    return slot;
  }

  static LRESULT CALLBACK TrayEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(
                            reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams));
    } else if (auto* session =
                   reinterpret_cast<TSession*>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
      if (message == session->FTaskbarCreated) {
        session->FIconShown = false;
        session->ShowIcon();
        return 0;
      }
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
};

TWinDesktop::TWinDesktop(TPost postToMainThread)
    : FPost(std::move(postToMainThread)), FSession(std::make_shared<TSession>()) {
  // The icon shows from the start, blue until the first detection says otherwise.
  SetTrayIcon(0);
}

TWinDesktop::~TWinDesktop() = default;

void TWinDesktop::SetTrayIcon(int index) {
  FPost([weak = std::weak_ptr<TSession>(FSession), index] {
    if (const auto session = weak.lock()) session->SetIcon(index);
  });
}

void TWinDesktop::ShowAlert(const TDesktopAlert& alert) {
  FPost([weak = std::weak_ptr<TSession>(FSession), alert] {
    if (const auto session = weak.lock()) session->Alert(alert);
  });
}

void TWinDesktop::SetStopped(bool stopped) {
  FPost([weak = std::weak_ptr<TSession>(FSession), stopped] {
    if (const auto session = weak.lock()) session->SetStopped(stopped);
  });
}

std::string TWinDesktop::TrayHint(bool stopped) {
  return stopped ? std::string(TrayTip) + StoppedSuffix : TrayTip;
}
