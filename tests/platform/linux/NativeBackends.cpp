// The Linux backends of the contract tests: files and the folder-tree registry in temporary
// folders.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/Clock.h"
#include "platform/linux/FileSystem.h"
#include "platform/linux/Registry.h"
#include "tests/platform/ContractBackends.h"
#include "tests/support/TempFolder.h"

extern const char* const NativeBackendName = "Linux";

namespace {

class TLinuxFsBackend : public TFsBackend {
 public:
  TLinuxFsBackend() { Root = FTemp.Path(); }
  IFileSystem& Files() override { return FFiles; }
  IClock& Clock() override { return FClock; }
  bool MakeLink(const std::string& link, const std::string& target, bool /*folder*/) override {
    return symlink(target.c_str(), link.c_str()) == 0;
  }

 private:
  TTempFolder FTemp{"fscontract"};
  TLinuxFileSystem FFiles;
  TLinuxClock FClock;
};

// A value of another type than string is a FIFO: neither a file nor a folder, and reading it must
// fail at once instead of waiting for a writer.
class TLinuxRegistryBackend : public TRegistryBackend {
 public:
  IRegistry& Registry() override { return FRegistry; }
  void AddNonString(THKey root, const std::string& key, const std::string& name) override {
    std::string folder = FTemp.Path() + (root == THKey::LocalMachine ? "lm/" : "cu/");
    for (char c : key) folder += c == '\\' ? '/' : c;
    if (mkfifo((folder + "/" + name).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  std::unique_ptr<IRegistry> Uncreatable() override {
    // Roots below a regular file can never be made.
    std::ofstream(FTemp.Path() + "file") << "x";
    return std::make_unique<TLinuxRegistry>(FTemp.Path() + "file/lm", FTemp.Path() + "file/cu");
  }
  bool IsFolderTree() const override { return true; }

 private:
  TTempFolder FTemp{"regcontract"};
  TLinuxRegistry FRegistry{FTemp.Path() + "lm", FTemp.Path() + "cu/"};
};

}  // namespace

std::unique_ptr<TFsBackend> MakeNativeFsBackend() {
  return std::make_unique<TLinuxFsBackend>();
}

std::unique_ptr<TRegistryBackend> MakeNativeRegistryBackend() {
  return std::make_unique<TLinuxRegistryBackend>();
}
