#pragma once
#include "platform/win/WinApi.h"

#include <string>

#include "platform/IRegistry.h"

// The Windows registry through the "A" functions, so names and values are Windows-1252 text.
// String values are REG_SZ (written) and REG_SZ or REG_EXPAND_SZ (read, unexpanded); a value of
// any other type is listed with the values, and reading it fails with
// "Invalid data type for '<name>'". A value missing from an existing key reads as the empty
// string; a string value reads up to its first NUL. Empty segments of a key path (a leading,
// doubled or trailing "\") are skipped. Holds no state besides its two roots; any thread may call
// it.
class TWinRegistry : public IRegistry {
 public:
  // The keys that stand for HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER: the real hives, or (in
  // tests) keys of their own. The registry keeps the handles and does not close them.
  explicit TWinRegistry(HKEY localMachine = HKEY_LOCAL_MACHINE,
                        HKEY currentUser = HKEY_CURRENT_USER);

  bool OpenKey(THKey root, const std::string& key, bool create) override;
  std::vector<std::string> ValueNames(THKey root, const std::string& key) override;
  std::vector<std::string> SubKeyNames(THKey root, const std::string& key) override;
  std::string ReadString(THKey root, const std::string& key, const std::string& name) override;
  void WriteString(THKey root, const std::string& key, const std::string& name,
                   const std::string& value) override;

 private:
  HKEY FLocalMachine;
  HKEY FCurrentUser;

  // Opens the key with access, creating it when create is true; null when that fails.
  HKEY Open(THKey root, const std::string& key, REGSAM access, bool create) const;
};
