#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/IClock.h"
#include "platform/IFileSystem.h"

// The operations a test can make fail for one path.
enum class TFakeFsOp {
  Read,
  Write,
  Append,
  Rename,
  Copy,
  Delete,
  ForceDirectories,
  Flush,
  SetHidden,
  // The close of a file written piece by piece: the last writes can fail only there.
  Close
};

// One entry for DefineContents: a file with its content, or a folder when Path ends in a separator.
struct TFakeEntry {
  TFakeEntry(std::string path, std::string content = {})
      : Path(std::move(path)), Content(std::move(content)) {}
  std::string Path;
  std::string Content;
};

// An in-memory tree of folders and files, with "/" (and the platform's PathDelim, "\" on Windows)
// between names. Leading, doubled and trailing separators and "." segments do not matter ("/q/a",
// "q//a/" and "q/./a" name one file); the root folder always exists. Folders list their entries in
// the order they were made, and a rename onto an existing name keeps that name's place. Outcomes
// follow the Linux backend (the contract tests hold both to one table). Files carry data, a
// last-write time (the clock's Now at each write or append, the source's at a copy; 0 without a
// clock), a hidden
// flag and permission bits (0644 for a new file, as under the usual umask). Safe to share between
// threads; a writer's data goes to whatever file its path names at each write, nowhere when none.
class TFakeFileSystem : public IFileSystem {
 public:
  explicit TFakeFileSystem(IClock* clock = nullptr);
  ~TFakeFileSystem() override;

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  std::optional<TDateTime> LastWriteTime(const std::string& path) override;
  std::vector<TDirEntry> ListFolder(const std::string& folder) override;
  bool ForceDirectories(const std::string& folder) override;
  std::string ReadFile(const std::string& path) override;
  std::string ReadFileHead(const std::string& path, size_t maxBytes) override;
  void WriteFile(const std::string& path, const std::string& data) override;
  std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) override;
  bool AppendFileUpTo(const std::string& path, const std::string& data, int64_t maxSize) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool CopyFile(const std::string& from, const std::string& to) override;
  bool FlushFolder(const std::string& folder) override;
  bool DeleteFile(const std::string& path) override;
  // Sets the hidden flag of a file or folder; false when it is missing or hidden files are off.
  bool SetHidden(const std::string& path) override;
  bool SetLastWriteTime(const std::string& path, TDateTime time) override;
  std::optional<uint32_t> Permissions(const std::string& path) override;
  bool SetPermissions(const std::string& path, uint32_t permissions) override;

  // Builds folders and files in one call, creating missing parents:
  // DefineContents({{"/rec/VOICE/"}, {"/rec/VOICE/A.DSS", "audio"}}).
  void DefineContents(const std::vector<TFakeEntry>& entries);
  // Makes a symbolic link at path (creating missing parents) that leads to target, a path
  // relative to the link's folder (without "..") unless it starts with a separator:
  // DefineLink("/rec/up", "."). Paths through it reach the target; ListFolder reports it as a link,
  // DeleteFile and RenameFile act on the link itself.
  void DefineLink(const std::string& path, const std::string& target);
  // From now on op fails for path (for Rename and Copy: when path is either end). A failed read
  // throws EInOutError, a failed write or append (Write: also a writer's creation and each of its
  // writes) throws and leaves the file as it was, a writer's failed flush throws, a failed
  // copy leaves the first half of the data at the destination (as a copy that broke off does),
  // the others return false and change nothing.
  void FailOn(const std::string& path, TFakeFsOp op);
  void ClearFailures();
  // Makes SetHidden return false, as a file system without the attribute does.
  void SetHiddenSupported(bool supported);
  // The hidden flag; false for a missing path.
  bool IsHidden(const std::string& path);

 private:
  struct TNode;
  class TWriter;
  using TSegments = std::vector<std::string>;

  std::mutex FLock;
  IClock* FClock;
  std::unique_ptr<TNode> FRoot;
  std::set<std::pair<std::string, TFakeFsOp>> FFailures;
  bool FHiddenSupported = true;

  static TSegments Split(const std::string& path);
  static std::string Join(const TSegments& segments);
  // The node a path names, following links on the way (and at its end when followLast); null
  // when there is none, or the links go round.
  TNode* Find(const TSegments& segments, bool followLast = true, int links = 0) const;
  TNode* Find(const std::string& path) const { return Find(Split(path)); }
  bool Fails(const std::string& path, TFakeFsOp op) const;
  TDateTime Stamp() const;
  bool MakeFolders(const TSegments& segments);
  // Replaces or creates the file at path with data; the reason (an errno text) when it cannot,
  // empty when done.
  std::string Store(const TSegments& path, const std::string& data);
};
