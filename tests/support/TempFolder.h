#pragma once
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

// A new, empty folder under the system's temporary folder, removed with everything in it at the
// end. Its path ends in the system's separator, so names append to it directly.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& prefix = "dockrelay-test") {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path folder =
          std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(folder, error)) {
        FPath = folder.string() + static_cast<char>(std::filesystem::path::preferred_separator);
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made");
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};
