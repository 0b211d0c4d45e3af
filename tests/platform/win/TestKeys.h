#pragma once
#include <string>

#include "platform/win/WinApi.h"

// Two keys of the current user that stand for HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in tests,
// below a key of their own ("Software\DockRelayTests\<random>"), deleted with everything in them
// at the end.
class TTestKeys {
 public:
  TTestKeys();
  ~TTestKeys();
  TTestKeys(const TTestKeys&) = delete;
  TTestKeys& operator=(const TTestKeys&) = delete;

  HKEY LocalMachine() const { return FLocalMachine; }
  HKEY CurrentUser() const { return FCurrentUser; }
  HKEY Base(bool localMachine) const { return localMachine ? FLocalMachine : FCurrentUser; }
  // A key that has been deleted while open: nothing can be created below it.
  HKEY Deleted() const { return FDeleted; }

 private:
  std::string FPath;
  HKEY FLocalMachine = nullptr;
  HKEY FCurrentUser = nullptr;
  HKEY FDeleted = nullptr;
};
