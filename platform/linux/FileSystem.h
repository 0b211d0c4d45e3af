#pragma once
#include "platform/IFileSystem.h"

// Files and folders through POSIX calls. Symbolic links are followed everywhere but in Permissions,
// so a link to a folder lists and tests as a folder. Holds no state; any thread may call it.
class TLinuxFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  std::optional<TDateTime> LastWriteTime(const std::string& path) override;
  std::vector<TDirEntry> ListFolder(const std::string& folder) override;
  bool ForceDirectories(const std::string& folder) override;
  std::string ReadFile(const std::string& path) override;
  std::string ReadFileHead(const std::string& path, size_t maxBytes) override;
  void WriteFile(const std::string& path, const std::string& data) override;
  // Writes go straight to the file descriptor, unbuffered.
  std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) override;
  bool AppendFileUpTo(const std::string& path, const std::string& data, int64_t maxSize) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  // Copies the bytes (not the times or the mode), then flushes the copy and its folder.
  bool CopyFile(const std::string& from, const std::string& to) override;
  bool FlushFolder(const std::string& folder) override;
  bool DeleteFile(const std::string& path) override;
  // Only FAT file systems have the attribute (set through their ioctl, to hidden alone, as on
  // Windows); everywhere else this returns false and the file stays as it is.
  bool SetHidden(const std::string& path) override;
  // Keeps milliseconds; the access time stays as it is.
  bool SetLastWriteTime(const std::string& path, TDateTime time) override;
  std::optional<uint32_t> Permissions(const std::string& path) override;
  bool SetPermissions(const std::string& path, uint32_t permissions) override;
};
