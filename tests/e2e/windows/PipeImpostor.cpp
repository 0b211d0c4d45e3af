// Creates the tray agents' pipe as a program other than the service would, and waits up to 30 s
// for a client. Exit code 0 once one connected (and was given a second to look at its server).
#include <windows.h>

#include <cstdio>

int main() {
  const HANDLE pipe =
      CreateNamedPipeA("\\\\.\\pipe\\QuillonDockRelay", PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 0, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Cannot create the pipe: error %lu\n", GetLastError());
    return 1;
  }
  OVERLAPPED connect{};
  connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ConnectNamedPipe(pipe, &connect)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(connect.hEvent, 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "No client within 30 s\n");
        return 1;
      }
    } else if (error != ERROR_PIPE_CONNECTED) {
      std::fprintf(stderr, "Cannot wait for a client: error %lu\n", error);
      return 1;
    }
  }
  Sleep(1000);
  return 0;
}
