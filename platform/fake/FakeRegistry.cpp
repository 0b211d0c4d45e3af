/*
 * Keeps an in-memory tree of keys under two roots. Each key holds its values and subkeys in
 * vectors searched by name, so enumeration follows creation order. Every public call takes FLock
 * and then goes through Find, which turns a backslash-separated path into a node, creating missing
 * keys only when asked and allowed. Find takes no lock itself, so it is only called with FLock
 * held. Store writes string and non-string values alike, and ReadString throws when it meets a
 * non-string one.
 */
#include "platform/fake/FakeRegistry.h"

#include <algorithm>

#include "platform/Exception.h"

namespace {

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

struct TValue {
  bool IsString = true;
  std::string Data;
};

// Linear search by name; returns the list's end when the name is absent, which callers compare
// against.
template <typename T>
auto Named(std::vector<std::pair<std::string, T>>& list, const std::string& name) {
  return std::find_if(list.begin(), list.end(),
                      [&](const auto& item) { return item.first == name; });
}

}  // namespace

struct TFakeRegistry::TKey {
  std::vector<std::pair<std::string, TValue>> Values;
  std::vector<std::pair<std::string, std::unique_ptr<TKey>>> SubKeys;
};

TFakeRegistry::TFakeRegistry() {
  FRoots[THKey::CurrentUser] = std::make_unique<TKey>();
  FRoots[THKey::LocalMachine] = std::make_unique<TKey>();
}

TFakeRegistry::~TFakeRegistry() = default;

TFakeRegistry::TKey* TFakeRegistry::Find(THKey root, const std::string& key, bool create) {
  std::vector<std::string> segments;
  size_t start = 0;
  // The <= takes the text after the last backslash as a segment too. For example "A\\B\" yields
  // "A" and "B", and an empty path yields no segments, so Find returns the root itself.
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    std::string segment = key.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    // Checked before anything is created, so a bad path leaves no keys behind.
    if (!ValidName(segment)) return nullptr;
    segments.push_back(std::move(segment));
  }
  TKey* node = FRoots[root].get();
  for (const std::string& segment : segments) {
    auto found = Named(node->SubKeys, segment);
    if (found != node->SubKeys.end()) {
      node = found->second.get();
      continue;
    }
    // A key and a value cannot share a name (a folder and a file on Linux).
    if (!create || FRefuseCreation || Named(node->Values, segment) != node->Values.end()) {
      return nullptr;
    }
    // The node sits behind a unique_ptr, so its address stays valid when the SubKeys vector grows
    // and moves its pairs.
    node = node->SubKeys.emplace_back(segment, std::make_unique<TKey>()).second.get();
  }
  return node;
}

bool TFakeRegistry::OpenKey(THKey root, const std::string& key, bool create) {
  std::lock_guard lock(FLock);
  return Find(root, key, create) != nullptr;
}

std::vector<std::string> TFakeRegistry::ValueNames(THKey root, const std::string& key) {
  std::lock_guard lock(FLock);
  std::vector<std::string> names;
  if (const TKey* node = Find(root, key, false)) {
    for (const auto& value : node->Values) names.push_back(value.first);
  }
  return names;
}

std::vector<std::string> TFakeRegistry::SubKeyNames(THKey root, const std::string& key) {
  std::lock_guard lock(FLock);
  std::vector<std::string> names;
  if (const TKey* node = Find(root, key, false)) {
    for (const auto& subKey : node->SubKeys) names.push_back(subKey.first);
  }
  return names;
}

std::string TFakeRegistry::ReadString(THKey root, const std::string& key, const std::string& name) {
  std::lock_guard lock(FLock);
  TKey* node = Find(root, key, false);
  if (!node) return {};
  auto value = Named(node->Values, name);
  if (value == node->Values.end()) return {};
  // A missing key or value reads as "", but a value that exists with another type throws instead.
  if (!value->second.IsString) throw ERegistryException("Invalid data type for '" + name + "'");
  return value->second.Data;
}

void TFakeRegistry::Store(THKey root, const std::string& key, const std::string& name,
                          bool isString, const std::string& value) {
  std::lock_guard lock(FLock);
  // The name is checked before Find runs, so a bad value name creates no key either.
  TKey* node = ValidName(name) ? Find(root, key, true) : nullptr;
  // Also refuses a value whose name is already taken by a subkey of the same key.
  if (!node || Named(node->SubKeys, name) != node->SubKeys.end())
    throw ERegistryException("Failed to set data for '" + name + "'");
  auto existing = Named(node->Values, name);
  if (existing == node->Values.end()) {
    node->Values.emplace_back(name, TValue{isString, value});
  } else {
    existing->second = TValue{isString, value};
  }
}

void TFakeRegistry::WriteString(THKey root, const std::string& key, const std::string& name,
                                const std::string& value) {
  Store(root, key, name, true, value);
}

void TFakeRegistry::WriteNonString(THKey root, const std::string& key, const std::string& name) {
  Store(root, key, name, false, {});
}

void TFakeRegistry::RefuseCreation(bool refuse) {
  std::lock_guard lock(FLock);
  FRefuseCreation = refuse;
}
