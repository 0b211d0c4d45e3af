#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"

struct TDirEntry {
  std::string Name;  // without folder
  // Whether the entry leads to a folder; for a link, whether its target is one.
  bool IsDirectory = false;
  // A symbolic link, junction or other reparse point: what it leads to may lie anywhere, even
  // around again to the folder being listed.
  bool IsLink = false;
};

// A file being written, made by IFileSystem::CreateWriter. Nothing is held back in the process:
// once a write returns, its data has reached the operating system, so a full disk shows at the
// write that meets it. Every call throws EInOutError, naming the file, when the system refuses.
class IFileWriter {
 public:
  // Closes the file if Close was not called, without telling whether that succeeded.
  virtual ~IFileWriter() = default;
  // Appends data after everything written so far.
  virtual void Write(std::string_view data) = 0;
  // Writes data over the file from offset, which with data lies within what was written; later
  // writes still append.
  virtual void WriteAt(int64_t offset, std::string_view data) = 0;
  // Writes everything written so far through to the disk, so that a power cut keeps it.
  virtual void Flush() = 0;
  // Closes the file; a failure of the last writes may show only here. Nothing can follow.
  virtual void Close() = 0;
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
  // At most the first maxBytes of a file, reading no further, for files anyone may have filled.
  // Throws EInOutError when it cannot be read.
  virtual std::string ReadFileHead(const std::string& path, size_t maxBytes) = 0;
  // Creates or replaces a file with data. Throws EInOutError on failure.
  virtual void WriteFile(const std::string& path, const std::string& data) = 0;
  // Creates or replaces a file, empty, to be written piece by piece. Throws EInOutError when it
  // cannot be made.
  virtual std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) = 0;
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
  // Copies with overwrite, keeping the last-write and access times, and flushes the copy to disk;
  // false on any failure (a partial copy may remain at to: callers copy to a temporary name).
  virtual bool CopyFile(const std::string& from, const std::string& to) = 0;
  // Flushes a folder's entries (renames, creations) to disk; false when that fails.
  virtual bool FlushFolder(const std::string& folder) = 0;
  // Deletes a file; false when it cannot be deleted (or does not exist).
  virtual bool DeleteFile(const std::string& path) = 0;
  // Marks a file hidden where the file system has that attribute; false where it cannot.
  virtual bool SetHidden(const std::string& path) = 0;
  // Sets the last-write time (local time, whole seconds kept at least) of an existing file or
  // folder; false when that fails.
  virtual bool SetLastWriteTime(const std::string& path, TDateTime time) = 0;
  // The Unix permission bits (at most 0777) of the regular file at path itself, a symbolic link
  // not followed; empty for anything else, or where the file system keeps no such bits.
  virtual std::optional<uint32_t> Permissions(const std::string& path) = 0;
  // Sets the Unix permission bits of a file; false when that fails or where the file system keeps
  // no such bits.
  virtual bool SetPermissions(const std::string& path, uint32_t permissions) = 0;
};
