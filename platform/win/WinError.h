#pragma once
#include "platform/win/WinApi.h"

#include <string>

// The system's text for an error code of GetLastError (or of module's message table, e.g.
// WinHTTP's), without the final line end; "error N" when the system has none.
std::string SystemErrorText(DWORD error, HMODULE module = nullptr);

// Closes a kernel handle when it goes out of scope; an invalid or null handle is not closed.
class THandle {
 public:
  explicit THandle(HANDLE handle = INVALID_HANDLE_VALUE) : FHandle(handle) {}
  ~THandle() {
    if (Valid()) CloseHandle(FHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const HANDLE handle = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE FHandle;
};

// Turns off the system's error dialogs ("There is no disk in the drive") for the calling thread
// while in scope, so that a drive without a medium answers with an error code instead.
class TNoErrorDialogs {
 public:
  TNoErrorDialogs() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &FPrevious); }
  ~TNoErrorDialogs() { SetThreadErrorMode(FPrevious, nullptr); }
  TNoErrorDialogs(const TNoErrorDialogs&) = delete;
  TNoErrorDialogs& operator=(const TNoErrorDialogs&) = delete;

 private:
  DWORD FPrevious = 0;
};
