#pragma once
#include "platform/win/WinApi.h"

#include <string>

// The system's text for an error code of GetLastError (or of module's message table, e.g.
// WinHTTP's), without the final line end; "error N" when the system has none.
std::string SystemErrorText(DWORD error, HMODULE module = nullptr);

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
