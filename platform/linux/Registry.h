#pragma once
#include <string>

#include "platform/IRegistry.h"
#include "platform/linux/FileSystem.h"

// The registry as a folder tree: a key is a folder, a string value a regular file named by the
// value. The file holds the value followed by one line end; a file without a final line end (one
// written by hand with printf) reads whole, so files written with echo or an editor read as meant.
// Entries that are neither (FIFOs, sockets, devices, dangling links) are values of another type:
// they are listed as values and reading them fails with "Invalid data type for '<name>'". Links
// are followed. A value missing from an existing key reads as the empty string. Names that a folder
// cannot hold ("", ".", "..", anything with "/") are never found and cannot be written. Holds no
// state besides the roots; any thread may call it.
class TLinuxRegistry : public IRegistry {
 public:
  // The folders of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; created on demand.
  TLinuxRegistry(std::string localMachineRoot, std::string currentUserRoot);

  bool OpenKey(THKey root, const std::string& key, bool create) override;
  std::vector<std::string> ValueNames(THKey root, const std::string& key) override;
  std::vector<std::string> SubKeyNames(THKey root, const std::string& key) override;
  std::string ReadString(THKey root, const std::string& key, const std::string& name) override;
  void WriteString(THKey root, const std::string& key, const std::string& name,
                   const std::string& value) override;

 private:
  std::string FLocalMachineRoot;
  std::string FCurrentUserRoot;
  TLinuxFileSystem FFiles;

  // The folder of a key, ending in "/"; empty when the key path has a segment no folder can have.
  std::string KeyFolder(THKey root, const std::string& key) const;
};
