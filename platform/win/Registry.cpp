/*
 * Reads and writes registry keys under one of two root handles given at construction, chosen per
 * call by THKey. Each method cleans the key path, opens the key through Open with only the access
 * it needs, and holds the handle in a TRegistryKey for the length of the call. Name listings take
 * their first buffer size from RegQueryInfoKeyA and grow it when a name turns out longer. A
 * missing key or value reads as empty, while other read failures and non-string data throw
 * ERegistryException; writing creates the key when needed and throws when it cannot.
 */
#include "platform/win/Registry.h"

#include <vector>

#include "platform/Exception.h"
#include "platform/win/ScopedHandle.h"

namespace {

// The key path without empty segments: "\A\\B\" becomes "A\B".
std::string CleanKeyPath(const std::string& key) {
  std::string clean;
  size_t start = 0;
  // The test is <= so that a segment after the last backslash is still taken; for "\A\\B\" (size
  // 6) the segments are "", "A", "", "B" and "", and only A and B are kept.
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    if (end > start) {
      if (!clean.empty()) clean += '\\';
      clean.append(key, start, end - start);
    }
    start = end + 1;
  }
  return clean;
}

// Enumerates names with enumerate(index, buffer, length), growing the buffer as needed.
template <typename TEnumerate>
std::vector<std::string> EnumerateNames(DWORD longest, TEnumerate enumerate) {
  std::vector<std::string> names;
  // The longest length RegQueryInfoKeyA reports leaves out the terminating NUL, hence the extra
  // char.
  std::vector<char> buffer(longest + 1);
  for (DWORD index = 0;;) {
    // The length goes in as the room in characters and comes back as the name's length without its
    // NUL, which is what emplace_back then uses.
    DWORD length = static_cast<DWORD>(buffer.size());
    const LONG result = enumerate(index, buffer.data(), &length);
    if (result == ERROR_MORE_DATA) {
      // A longer name was added since the key was queried.
      buffer.resize(buffer.size() * 2);
      // The index is not advanced, so the same entry is tried again with twice the room.
      continue;
    }
    // ERROR_NO_MORE_ITEMS ends the list; any other failure also stops it, and the names found so
    // far are kept.
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(buffer.data(), length);
    ++index;
  }
  return names;
}

}  // namespace

TWinRegistry::TWinRegistry(HKEY localMachine, HKEY currentUser)
    : FLocalMachine(localMachine), FCurrentUser(currentUser) {}

// Returns nullptr on any failure and otherwise a handle the caller must close; with create,
// RegCreateKeyExA also opens a key that already exists.
HKEY TWinRegistry::Open(THKey root, const std::string& key, REGSAM access, bool create) const {
  const HKEY base = root == THKey::LocalMachine ? FLocalMachine : FCurrentUser;
  const std::string path = CleanKeyPath(key);
  HKEY opened = nullptr;
  const LONG result = create
                          ? RegCreateKeyExA(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            access, nullptr, &opened, nullptr)
                          : RegOpenKeyExA(base, path.c_str(), 0, access, &opened);
  return result == ERROR_SUCCESS ? opened : nullptr;
}

bool TWinRegistry::OpenKey(THKey root, const std::string& key, bool create) {
  TRegistryKey opened(Open(root, key, KEY_READ, create));
  return opened.Get() != nullptr;
}

std::vector<std::string> TWinRegistry::ValueNames(THKey root, const std::string& key) {
  TRegistryKey opened(Open(root, key, KEY_QUERY_VALUE, false));
  DWORD longest = 0;
  if (!opened.Get() ||
      RegQueryInfoKeyA(opened.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return {};
  return EnumerateNames(longest, [&](DWORD index, char* name, DWORD* length) {
    return RegEnumValueA(opened.Get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::vector<std::string> TWinRegistry::SubKeyNames(THKey root, const std::string& key) {
  // RegQueryInfoKeyA needs KEY_QUERY_VALUE, so it is asked for beside the right to enumerate.
  TRegistryKey opened(Open(root, key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, false));
  DWORD longest = 0;
  if (!opened.Get() ||
      RegQueryInfoKeyA(opened.Get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return {};
  return EnumerateNames(longest, [&](DWORD index, char* name, DWORD* length) {
    return RegEnumKeyExA(opened.Get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::string TWinRegistry::ReadString(THKey root, const std::string& key, const std::string& name) {
  TRegistryKey opened(Open(root, key, KEY_QUERY_VALUE, false));
  if (!opened.Get()) return {};
  std::vector<char> data(256);
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    const LONG result = RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &size);
    // A missing value reads as empty, the same as a missing key or an empty string.
    if (result == ERROR_FILE_NOT_FOUND) return {};
    if (result == ERROR_MORE_DATA) {
      // The size now holds the bytes the value needs; if the value grows again before the next
      // query, the loop simply runs once more.
      data.resize(size + 1);
      continue;
    }
    if (result != ERROR_SUCCESS) throw ERegistryException("Failed to get data for '" + name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryException("Invalid data type for '" + name + "'");
    // The stored text need not end in a NUL; it ends at the first one it has.
    std::string value(data.data(), size);
    const size_t nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    return value;
  }
}

void TWinRegistry::WriteString(THKey root, const std::string& key, const std::string& name,
                               const std::string& value) {
  TRegistryKey opened(Open(root, key, KEY_SET_VALUE, true));
  // size + 1 stores the terminating NUL with the text, as REG_SZ data expects.
  if (!opened.Get() || RegSetValueExA(opened.Get(), name.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(value.c_str()),
                                      static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS)
    throw ERegistryException("Failed to set data for '" + name + "'");
}
