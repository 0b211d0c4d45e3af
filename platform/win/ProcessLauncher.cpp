/*
 * Opens a file or starts a program through ShellExecuteA's "open" verb, shown normally, passing no
 * parameter string when params is empty.
 */
#include "platform/win/ProcessLauncher.h"

#include "platform/win/WinApi.h"
// After WinApi.h: it needs windows.h first.
#include <shellapi.h>

void TWinProcessLauncher::ShellOpen(const std::string& file, const std::string& params) {
  ShellExecuteA(nullptr, "open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr,
                SW_SHOW);
}
