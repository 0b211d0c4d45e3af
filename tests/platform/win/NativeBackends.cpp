// The Windows backends of the contract tests: files in a temporary folder, and the registry below
// a key of the test's own.
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/win/Clock.h"
#include "platform/win/FileSystem.h"
#include "platform/win/Registry.h"
#include "tests/platform/ContractBackends.h"
#include "tests/platform/win/TestKeys.h"
#include "tests/support/TempFolder.h"

extern const char* const NativeBackendName = "Windows";

TTestKeys::TTestKeys() {
  std::random_device random;
  FPath = "Software\\DockRelayTests\\" + std::to_string(random());
  const auto create = [&](const std::string& name, REGSAM access) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (FPath + "\\" + name).c_str(), 0, nullptr, 0, access,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error("cannot create the test key " + FPath + "\\" + name);
    return key;
  };
  FLocalMachine = create("lm", KEY_ALL_ACCESS);
  FCurrentUser = create("cu", KEY_ALL_ACCESS);
  FDeleted = create("deleted", KEY_ALL_ACCESS);
  if (RegDeleteKeyA(HKEY_CURRENT_USER, (FPath + "\\deleted").c_str()) != ERROR_SUCCESS)
    throw std::runtime_error("cannot delete the test key " + FPath + "\\deleted");
}

TTestKeys::~TTestKeys() {
  for (HKEY key : {FLocalMachine, FCurrentUser, FDeleted}) RegCloseKey(key);
  RegDeleteTreeA(HKEY_CURRENT_USER, FPath.c_str());
}

namespace {

class TWinFsBackend : public TFsBackend {
 public:
  TWinFsBackend() { Root = FTemp.Path(); }
  IFileSystem& Files() override { return FFiles; }
  IClock& Clock() override { return FClock; }
  bool MakeLink(const std::string& link, const std::string& target, bool folder) override {
    // Without administrator rights only developer mode lets a user make one.
    const DWORD unprivileged = 0x2;
    if (!CreateSymbolicLinkA(link.c_str(), target.c_str(),
                             (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | unprivileged))
      return false;
    // Only a link that shows as a reparse point is one as Windows makes it (Wine's are not).
    const DWORD attributes = GetFileAttributesA(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

 private:
  TTempFolder FTemp{"fscontract"};
  TWinFileSystem FFiles;
  TWinClock FClock;
};

// A value of another type than string is a REG_DWORD.
class TWinRegistryBackend : public TRegistryBackend {
 public:
  IRegistry& Registry() override { return FRegistry; }
  void AddNonString(THKey root, const std::string& key, const std::string& name) override {
    const DWORD value = 1;
    if (RegSetKeyValueA(FKeys.Base(root == THKey::LocalMachine), key.c_str(), name.c_str(),
                        REG_DWORD, &value, sizeof value) != ERROR_SUCCESS)
      throw std::runtime_error("cannot write a REG_DWORD");
  }
  std::unique_ptr<IRegistry> Uncreatable() override {
    return std::make_unique<TWinRegistry>(FKeys.Deleted(), FKeys.Deleted());
  }
  bool IsFolderTree() const override { return false; }

 private:
  TTestKeys FKeys;
  TWinRegistry FRegistry{FKeys.LocalMachine(), FKeys.CurrentUser()};
};

}  // namespace

std::unique_ptr<TFsBackend> MakeNativeFsBackend() {
  return std::make_unique<TWinFsBackend>();
}

std::unique_ptr<TRegistryBackend> MakeNativeRegistryBackend() {
  return std::make_unique<TWinRegistryBackend>();
}
