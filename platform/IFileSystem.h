#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DateTime.h"

struct TDirEntry {
  std::string Name;  // without folder
  bool IsDirectory = false;
};

// Files and folders. Paths are native bytes with the platform's separator (PathDelim). Outcomes
// that are normal (missing file, refused rename) come back as values; only the reading and writing
// of whole files throws, with EInOutError carrying the reason.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // True when path names an existing regular file (a folder is not a file).
  virtual bool FileExists(const std::string& path) = 0;
  // True when path names an existing folder.
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Size in bytes, or empty when the file does not exist or cannot be queried.
  virtual std::optional<int64_t> FileSize(const std::string& path) = 0;
  // Last-write time in local time, or empty when it cannot be read.
  virtual std::optional<TDateTime> LastWriteTime(const std::string& path) = 0;
  // Entries of a folder in file-system order, without "." and ".."; empty when the folder is
  // missing or unreadable.
  virtual std::vector<TDirEntry> ListFolder(const std::string& folder) = 0;
  // Creates the folder and every missing parent; false when that is not possible.
  virtual bool ForceDirectories(const std::string& folder) = 0;
  // Whole content of a file. Throws EInOutError when it cannot be read.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Creates or replaces a file with data. Throws EInOutError on failure.
  virtual void WriteFile(const std::string& path, const std::string& data) = 0;
  // Appends data to an existing file (never creates it) whose size is at most maxSize, checked on
  // the opened file; false, writing nothing, when it is larger. Throws EInOutError on failure.
  virtual bool AppendFileUpTo(const std::string& path, const std::string& data,
                              int64_t maxSize) = 0;
  // Appends data to an existing file (never creates it). Throws EInOutError on failure.
  void AppendFile(const std::string& path, const std::string& data) {
    AppendFileUpTo(path, data, INT64_MAX);
  }
  // Renames, replacing an existing destination; false when refused (e.g. across file systems).
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Copies with overwrite and flushes the copy to disk; false on any failure (a partial copy may
  // remain at to: callers copy to a temporary name).
  virtual bool CopyFile(const std::string& from, const std::string& to) = 0;
  // Flushes a folder's entries (renames, creations) to disk; false when that fails.
  virtual bool FlushFolder(const std::string& folder) = 0;
  // Deletes a file; false when it cannot be deleted (or does not exist).
  virtual bool DeleteFile(const std::string& path) = 0;
  // Marks a file hidden where the file system has that attribute; false where it cannot.
  virtual bool SetHidden(const std::string& path) = 0;
};
