// Prints the process id of every top-level window of the class given, one a line, shown or hidden.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: WindowOwners CLASS\n");
    return 2;
  }
  for (HWND window = FindWindowExA(nullptr, nullptr, argv[1], nullptr); window;
       window = FindWindowExA(nullptr, window, argv[1], nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::printf("%lu\n", process);
  }
  return 0;
}
