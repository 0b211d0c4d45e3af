// Shows DockRelay's tray icon and an alert on the desktop of the current session, one change per
// line read from stdin: "tray N" shows ball N (0 blue, 1 green, 2 red, 3 yellow), "alert" shows
// the alert of a plugged-in recorder, "quit" ends. Each handled line is answered with "ok".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/Desktop.h"
#include "tests/platform/linux/TestMainLoop.h"

int main() {
  TTestMainLoop loop;
  TLinuxDesktop desktop(loop, loop.WatchFd());
  bool quit = false;
  std::string pending;

  const auto handle = [&](const std::string& line) {
    if (line.rfind("tray ", 0) == 0) {
      desktop.SetTrayIcon(std::stoi(line.substr(5)));
    } else if (line == "alert") {
      TDesktopAlert alert;
      alert.Header = "Gravador detectado";
      alert.Message = "Estão 1 gravador(es) presente(s)";
      alert.BaseColour = alert.BodyFrom = 0x55DD55;
      alert.FontColour = 0;
      alert.DisplayMs = 5000;
      desktop.ShowAlert(alert);
    } else if (line == "quit") {
      quit = true;
      return;
    } else {
      std::printf("unknown: %s\n", line.c_str());
      std::fflush(stdout);
      return;
    }
    std::printf("ok\n");
    std::fflush(stdout);
  };

  const auto stopReading = loop.WatchFd()(STDIN_FILENO, POLLIN, [&] {
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      quit = true;
      return;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      handle(line);
    }
  });
  loop.RunUntil([&] { return quit; }, std::chrono::hours(1));
  stopReading();
  return 0;
}
