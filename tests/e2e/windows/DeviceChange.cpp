// Announces a device change to every top-level window, as the system does when a drive comes or
// goes: WM_DEVICECHANGE with DBT_DEVNODES_CHANGED. Exit code 0 when the broadcast was delivered.
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include <cstdio>

int main() {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0,
                           SMTO_ABORTIFHUNG, 5000, &result)) {
    std::fprintf(stderr, "The broadcast failed: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
