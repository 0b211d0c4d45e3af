#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/IRegistry.h"

// An in-memory registry: both hives start empty; values and subkeys enumerate in the order they
// were made. Key paths and value names follow the Linux backend (the contract tests hold both to
// one table): empty segments of a key path are skipped, names that are "", ".", ".." or hold "/"
// are never found and cannot be written, a key and a value cannot share a name, and a value
// missing from a key reads as "". Safe to share between threads.
class TFakeRegistry : public IRegistry {
 public:
  TFakeRegistry();
  ~TFakeRegistry() override;

  bool OpenKey(THKey root, const std::string& key, bool create) override;
  std::vector<std::string> ValueNames(THKey root, const std::string& key) override;
  std::vector<std::string> SubKeyNames(THKey root, const std::string& key) override;
  std::string ReadString(THKey root, const std::string& key, const std::string& name) override;
  void WriteString(THKey root, const std::string& key, const std::string& name,
                   const std::string& value) override;

  // Stores a value of another type (a number, say) under name, creating the key: reading it gives
  // "Invalid data type for '<name>'".
  void WriteNonString(THKey root, const std::string& key, const std::string& name);
  // While refused, keys that do not exist cannot be created (as under a hive without write
  // rights): OpenKey(create) returns false and WriteString to a new key throws.
  void RefuseCreation(bool refuse);

 private:
  struct TKey;

  std::mutex FLock;
  std::map<THKey, std::unique_ptr<TKey>> FRoots;
  bool FRefuseCreation = false;

  // The key at path; created with its parents when create is set and creation is allowed.
  TKey* Find(THKey root, const std::string& key, bool create);
  void Store(THKey root, const std::string& key, const std::string& name, bool isString,
             const std::string& value);
};
