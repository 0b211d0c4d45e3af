#pragma once
#include "platform/IFileSystem.h"

// Files and folders through the Win32 "A" functions, so that paths are the native Windows-1252
// bytes, passed through as they are ("\" and "/" both separate names). Renames replace an existing
// file and are written through to the disk before they return. Holds no state; any thread may
// call it.
class TWinFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  std::optional<TDateTime> LastWriteTime(const std::string& path) override;
  std::vector<TDirEntry> ListFolder(const std::string& folder) override;
  bool ForceDirectories(const std::string& folder) override;
  std::string ReadFile(const std::string& path) override;
  std::string ReadFileHead(const std::string& path, size_t maxBytes) override;
  // Replaces the content in place, so the file keeps its attributes (a hidden file stays hidden).
  void WriteFile(const std::string& path, const std::string& data) override;
  // Replaces the content in place as WriteFile does; writes go straight to the handle, unbuffered.
  std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) override;
  // Others may read the file meanwhile, not write it.
  bool AppendFileUpTo(const std::string& path, const std::string& data, int64_t maxSize) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  // CopyFile (which also copies the attributes and times, except that the copy is never
  // read-only), then the copy is flushed to disk.
  bool CopyFile(const std::string& from, const std::string& to) override;
  // Windows has no call that flushes a folder's entries: renames are written through instead
  // (see RenameFile), and the file system's own log keeps its folders consistent. True when the
  // folder exists.
  bool FlushFolder(const std::string& folder) override;
  bool DeleteFile(const std::string& path) override;
  // Sets the attributes to hidden alone.
  bool SetHidden(const std::string& path) override;
  // Keeps milliseconds; the local time is taken with the daylight saving rule of its date.
  bool SetLastWriteTime(const std::string& path, TDateTime time) override;
  // Windows keeps no Unix permission bits: always empty.
  std::optional<uint32_t> Permissions(const std::string& path) override;
  // Always false, changing nothing.
  bool SetPermissions(const std::string& path, uint32_t permissions) override;
};
