#pragma once
#include <string>
#include <vector>

enum class THKey { CurrentUser, LocalMachine };

// String values in a tree of keys. Key paths use "\" between segments on every platform.
class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens the key, creating it (and its parents) when create is true; false when it cannot.
  virtual bool OpenKey(THKey root, const std::string& key, bool create) = 0;
  // Value names of a key in enumeration order; empty when the key is missing.
  virtual std::vector<std::string> ValueNames(THKey root, const std::string& key) = 0;
  // Subkey names of a key in enumeration order; empty when the key is missing.
  virtual std::vector<std::string> SubKeyNames(THKey root, const std::string& key) = 0;
  // Reads a string value. Throws ERegistryException "Invalid data type for '<name>'" when the
  // value is not a string, and ERegistryException when it cannot be read at all.
  virtual std::string ReadString(THKey root, const std::string& key, const std::string& name) = 0;
  // Writes a string value, creating the key. Throws ERegistryException
  // "Failed to set data for '<name>'" on failure.
  virtual void WriteString(THKey root, const std::string& key, const std::string& name,
                           const std::string& value) = 0;
};
