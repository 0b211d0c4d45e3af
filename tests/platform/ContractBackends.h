#pragma once
// The backends the contract tests hold to one table: the build's own platform backend and the
// fake. Each native backend works in a place of its own (a temporary folder, a registry key) that
// it removes at the end.
#include <memory>
#include <string>

#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/IRegistry.h"

// The name of the native backends in test names: "Linux" or "Windows".
extern const char* const NativeBackendName;

// A file system with an empty folder to work in, and the clock its write times follow.
class TFsBackend {
 public:
  virtual ~TFsBackend() = default;
  virtual IFileSystem& Files() = 0;
  virtual IClock& Clock() = 0;
  // Makes a symbolic link (on Windows a reparse point) at link that leads to the folder or file
  // target; false where this file system or the user's rights allow none.
  virtual bool MakeLink(const std::string& link, const std::string& target, bool folder) = 0;
  // The working folder, ending in a separator.
  std::string Root;
};

std::unique_ptr<TFsBackend> MakeNativeFsBackend();

class TRegistryBackend {
 public:
  virtual ~TRegistryBackend() = default;
  virtual IRegistry& Registry() = 0;
  // Puts a value of another type than string under the key, which exists.
  virtual void AddNonString(THKey root, const std::string& key, const std::string& name) = 0;
  // A registry whose hives cannot be created.
  virtual std::unique_ptr<IRegistry> Uncreatable() = 0;
  // True for a registry kept as a folder tree, which cannot hold every name the Windows registry
  // can ("a/b", ".", ".."), nor a value and a subkey of the same name.
  virtual bool IsFolderTree() const = 0;
};

std::unique_ptr<TRegistryBackend> MakeNativeRegistryBackend();
