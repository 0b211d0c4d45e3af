#pragma once
#include "platform/win/WinApi.h"

template <typename T>
bool IsNotNull(T handle) {
  return handle != nullptr;
}

// Owns a handle of the system and closes it with CloseFunction when it goes out of scope. Only a
// handle that IsHandle accepts is closed: most kinds are null when an open failed.
template <typename T, auto CloseFunction, bool (*IsHandle)(T) = IsNotNull<T>>
class TScopedHandle {
 public:
  explicit TScopedHandle(T handle = nullptr) : FHandle(handle) {}
  ~TScopedHandle() {
    if (Valid()) CloseFunction(FHandle);
  }
  TScopedHandle(const TScopedHandle&) = delete;
  TScopedHandle& operator=(const TScopedHandle&) = delete;
  T Get() const { return FHandle; }
  bool Valid() const { return IsHandle(FHandle); }
  // Closes now; returns what CloseFunction returned.
  auto Close() {
    const T handle = FHandle;
    FHandle = nullptr;
    return CloseFunction(handle);
  }

 private:
  T FHandle;
};

// A kernel handle: a failed CreateFile returns INVALID_HANDLE_VALUE rather than null.
inline bool IsKernelHandle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
using THandle = TScopedHandle<HANDLE, CloseHandle, IsKernelHandle>;
// A service manager or service handle.
using TServiceHandle = TScopedHandle<SC_HANDLE, CloseServiceHandle>;
using TRegistryKey = TScopedHandle<HKEY, RegCloseKey>;
