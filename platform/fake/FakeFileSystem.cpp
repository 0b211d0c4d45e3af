/*
 * Models a file tree in memory: each TNode is a folder, a file or a symbolic link, and folders own
 * their children in creation order. Every public call takes FLock, splits its path into segments
 * with Split, and resolves them through Find, which follows links recursively up to MaxLinks deep.
 * Injected failures are stored as normalized path and operation pairs that Fails checks before any
 * change is made. TWriter keeps only a path and looks the file up again on each write, so renames
 * and deletes between writes take effect. Write times come from the optional clock through Stamp.
 */
#include "platform/fake/FakeFileSystem.h"

#include <algorithm>
#include <utility>

#include "platform/Exception.h"
#include "platform/Platform.h"

namespace {
// "/" separates names on every platform, as Windows also allows; PathDelim ("\\" on Windows) too.
std::string Separators() {
  // A two-character set for find_first_of; on Linux both characters are '/', which does no harm.
  return {'/', PathDelim};
}

// These are the usual strerror texts for ENOENT, ENOTDIR, EISDIR and EIO, with ENOSPC below; they
// end every EInOutError message.
const char* const NoEntry = "No such file or directory";
const char* const NotFolder = "Not a directory";
const char* const IsFolder = "Is a directory";
const char* const IoError = "Input/output error";
// As the Linux kernel, a path leading through more links than this names nothing.
constexpr int MaxLinks = 40;
const char* const NoSpace = "No space left on device";
}  // namespace

// A node is a folder when IsDirectory is set, a link when LinkTarget is non-empty, and otherwise a
// file whose bytes are in Data. A link node never has IsDirectory set.
struct TFakeFileSystem::TNode {
  bool IsDirectory = false;
  std::string Data;
  TDateTime WriteTime = 0;
  bool Hidden = false;
  // Octal: the owner may read and write, everyone else may only read.
  uint32_t Permissions = 0644;
  // Non-empty for a symbolic link: the path it leads to, relative to the link's folder unless it
  // starts with a separator.
  std::string LinkTarget;
  std::vector<std::pair<std::string, std::unique_ptr<TNode>>> Children;

  // Linear search by exact name; returns Children.end() when absent.
  auto Entry(const std::string& name) {
    return std::find_if(Children.begin(), Children.end(),
                        [&](const auto& child) { return child.first == name; });
  }
  TNode* Child(const std::string& name) {
    auto found = Entry(name);
    return found == Children.end() ? nullptr : found->second.get();
  }
  // Puts node under name: in the place of an entry of that name, else at the end.
  void Put(const std::string& name, std::unique_ptr<TNode> node) {
    auto found = Entry(name);
    if (found != Children.end()) {
      // Replacing in place keeps the old name's position in the listing, which is what lets a
      // rename onto an existing name keep that place.
      found->second = std::move(node);
    } else {
      Children.emplace_back(name, std::move(node));
    }
  }
  // The caller must already know that name exists: the found iterator is used without a check.
  std::unique_ptr<TNode> Take(const std::string& name) {
    auto found = Entry(name);
    std::unique_ptr<TNode> node = std::move(found->second);
    Children.erase(found);
    return node;
  }
};

// Writes through the file system's lock, finding the file by its path each time.
class TFakeFileSystem::TWriter : public IFileWriter {
 public:
  TWriter(TFakeFileSystem& files, std::string path) : FFiles(files), FPath(std::move(path)) {}
  void Write(std::string_view data) override {
    Change([&](std::string& content) { content.append(data); });
  }
  void WriteAt(int64_t offset, std::string_view data) override {
    Change([&](std::string& content) {
      // Writing past the end pads with NUL bytes. For example, with content "abc", offset 5 and
      // data "xy", the size 3 is below 7, so the content grows to 7 and the replace gives
      // "abc\0\0xy".
      const size_t at = static_cast<size_t>(offset);
      if (content.size() < at + data.size()) content.resize(at + data.size());
      content.replace(at, data.size(), data);
    });
  }
  void Flush() override {
    std::lock_guard lock(FFiles.FLock);
    if (FClosed) throw EInOutError(FPath + ": Bad file descriptor");
    if (FFiles.Fails(FPath, TFakeFsOp::Flush)) throw EInOutError(FPath + ": " + IoError);
  }
  void Close() override {
    std::lock_guard lock(FFiles.FLock);
    if (FClosed) throw EInOutError(FPath + ": Bad file descriptor");
    // FClosed is set before the failure check, so a Close that throws still counts as closed and
    // any later call throws Bad file descriptor.
    FClosed = true;
    if (FFiles.Fails(FPath, TFakeFsOp::Close)) throw EInOutError(FPath + ": " + NoSpace);
  }

 private:
  TFakeFileSystem& FFiles;
  const std::string FPath;
  bool FClosed = false;

  template <typename TChange>
  void Change(TChange change) {
    std::lock_guard lock(FFiles.FLock);
    if (FClosed) throw EInOutError(FPath + ": Bad file descriptor");
    // The failure check comes before the lookup, so a failed write leaves the content as it was.
    if (FFiles.Fails(FPath, TFakeFsOp::Write)) throw EInOutError(FPath + ": " + IoError);
    TNode* node = FFiles.Find(FPath);
    // If the path now names nothing, or names a folder, the data is dropped without an error.
    if (!node || node->IsDirectory) return;
    change(node->Data);
    node->WriteTime = FFiles.Stamp();
  }
};

TFakeFileSystem::TFakeFileSystem(IClock* clock) : FClock(clock), FRoot(std::make_unique<TNode>()) {
  // The root is the only node made here; it is never removed, because every removal goes through a
  // parent.
  FRoot->IsDirectory = true;
}

TFakeFileSystem::~TFakeFileSystem() = default;

// For example, "q//a/./b" is cut at each separator into "q", "", "a", ".", "b", and the empty and
// "." pieces are dropped, giving {q, a, b}. "", "/" and "." all give no segments, which is the
// root. ".." stays as an ordinary name. The loop runs while start <= size so that the piece after
// the last separator is still taken.
TFakeFileSystem::TSegments TFakeFileSystem::Split(const std::string& path) {
  TSegments segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(Separators(), start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
    start = end + 1;
  }
  return segments;
}

// Rebuilds a canonical path: {q, a} becomes "/q/a", and no segments becomes "/". Failure keys use
// it so that "q//a/" and "/q/a" match.
std::string TFakeFileSystem::Join(const TSegments& segments) {
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

TFakeFileSystem::TNode* TFakeFileSystem::Find(const TSegments& segments, bool followLast,
                                              int links) const {
  TNode* node = FRoot.get();
  for (size_t i = 0; i < segments.size(); ++i) {
    // A file or a link met before the last segment ends the walk with null.
    if (!node->IsDirectory || !(node = node->Child(segments[i]))) return nullptr;
    // With followLast false, a link in the last segment is returned as the link node itself.
    if (node->LinkTarget.empty() || (i + 1 == segments.size() && !followLast)) continue;
    // links counts nested resolutions, so a link that leads back to itself, directly or through
    // others, gives null once the nesting reaches MaxLinks.
    if (links >= MaxLinks) return nullptr;
    const bool absolute = Separators().find(node->LinkTarget[0]) != std::string::npos;
    // A relative target resolves from the link's folder, meaning the segments before it. For
    // example, a link /rec/up with target "." gives {rec} plus nothing, so /rec/up/x continues to
    // x inside rec.
    TSegments target = absolute ? TSegments() : TSegments(segments.begin(), segments.begin() + i);
    for (std::string& segment : Split(node->LinkTarget)) target.push_back(std::move(segment));
    if (!(node = Find(target, true, links + 1))) return nullptr;
  }
  return node;
}

bool TFakeFileSystem::Fails(const std::string& path, TFakeFsOp op) const {
  // The path is normalized but not resolved, so a failure set on a link's target does not fire for
  // a path that goes through the link.
  return FFailures.count({Join(Split(path)), op}) > 0;
}

TDateTime TFakeFileSystem::Stamp() const {
  return FClock ? FClock->Now() : 0;
}

// Does not follow links: a link in the way has IsDirectory unset, so the call returns false.
// Folders made before that point are kept.
bool TFakeFileSystem::MakeFolders(const TSegments& segments) {
  TNode* node = FRoot.get();
  for (const std::string& segment : segments) {
    TNode* child = node->Child(segment);
    if (!child) {
      auto folder = std::make_unique<TNode>();
      folder->IsDirectory = true;
      folder->WriteTime = Stamp();
      child = folder.get();
      node->Put(segment, std::move(folder));
    }
    if (!child->IsDirectory) return false;
    node = child;
  }
  return true;
}

std::string TFakeFileSystem::Store(const TSegments& path, const std::string& data) {
  // No segments names the root, which is a folder.
  if (path.empty()) return IsFolder;
  TNode* parent = Find(TSegments(path.begin(), path.end() - 1));
  if (!parent) return NoEntry;
  if (!parent->IsDirectory) return NotFolder;
  TNode* file = parent->Child(path.back());
  // Writing through a link writes its target.
  if (file && !file->LinkTarget.empty() && !(file = Find(path))) return NoEntry;
  // Reached when nothing has the name, or when the name held a link whose target exists. A
  // dangling link returns NoEntry above and no target file is made.
  if (!file) {
    auto created = std::make_unique<TNode>();
    file = created.get();
    // A new file goes last in its folder's listing, with permissions 0644 and a write time of 0
    // until it is stamped below.
    parent->Put(path.back(), std::move(created));
  }
  if (file->IsDirectory) return IsFolder;
  file->Data = data;
  file->WriteTime = Stamp();
  // An empty reason means success.
  return {};
}

bool TFakeFileSystem::FileExists(const std::string& path) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  return node && !node->IsDirectory;
}

bool TFakeFileSystem::DirectoryExists(const std::string& path) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  return node && node->IsDirectory;
}

std::optional<int64_t> TFakeFileSystem::FileSize(const std::string& path) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  if (!node || node->IsDirectory) return std::nullopt;
  return static_cast<int64_t>(node->Data.size());
}

std::optional<TDateTime> TFakeFileSystem::LastWriteTime(const std::string& path) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  // Folders also have a time, but only MakeFolders sets it; adding or changing a child does not
  // update its folder's time.
  if (!node) return std::nullopt;
  return node->WriteTime;
}

std::vector<TDirEntry> TFakeFileSystem::ListFolder(const std::string& folder) {
  std::lock_guard lock(FLock);
  std::vector<TDirEntry> entries;
  const TNode* node = Find(folder);
  if (!node || !node->IsDirectory) return entries;
  for (const auto& [name, child] : node->Children) {
    if (child->LinkTarget.empty()) {
      // A link is listed with its final flag set. It counts as a folder only when its target
      // resolves to one, so a dangling link lists as a non-folder.
      entries.push_back({name, child->IsDirectory, false});
    } else {
      const TNode* target = Find(folder + "/" + name);
      entries.push_back({name, target && target->IsDirectory, true});
    }
  }
  return entries;
}

bool TFakeFileSystem::ForceDirectories(const std::string& folder) {
  std::lock_guard lock(FLock);
  // An empty string is refused here, even though Split would read it as the root.
  if (folder.empty() || Fails(folder, TFakeFsOp::ForceDirectories)) return false;
  return MakeFolders(Split(folder));
}

std::string TFakeFileSystem::ReadFile(const std::string& path) {
  return ReadFileHead(path, std::string::npos);
}

std::string TFakeFileSystem::ReadFileHead(const std::string& path, size_t maxBytes) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  // Missing and folder come before any injected failure, so a failure set on a missing path still
  // reports NoEntry.
  const char* reason = !node ? NoEntry : node->IsDirectory ? IsFolder : nullptr;
  if (!reason && Fails(path, TFakeFsOp::Read)) reason = IoError;
  if (reason) throw EInOutError(path + ": " + reason);
  // substr clamps to the data size, so npos or a large maxBytes returns the whole file.
  return node->Data.substr(0, maxBytes);
}

void TFakeFileSystem::WriteFile(const std::string& path, const std::string& data) {
  std::lock_guard lock(FLock);
  // The failure check comes before Store, so the file is left as it was.
  if (Fails(path, TFakeFsOp::Write)) throw EInOutError(path + ": " + IoError);
  const std::string reason = Store(Split(path), data);
  if (!reason.empty()) throw EInOutError(path + ": " + reason);
}

std::unique_ptr<IFileWriter> TFakeFileSystem::CreateWriter(const std::string& path) {
  // Creating or truncating the file here means a missing parent, a folder at the path, or a Write
  // failure throws before any writer exists.
  WriteFile(path, "");
  return std::make_unique<TWriter>(*this, path);
}

bool TFakeFileSystem::AppendFileUpTo(const std::string& path, const std::string& data,
                                     int64_t maxSize) {
  std::lock_guard lock(FLock);
  TNode* node = Find(path);
  const char* reason = !node ? NoEntry : node->IsDirectory ? IsFolder : nullptr;
  if (!reason && Fails(path, TFakeFsOp::Append)) reason = IoError;
  if (reason) throw EInOutError(path + ": " + reason);
  // The limit is checked against the size before appending, so a 10-byte file with maxSize 10
  // still takes the data and can end up larger than maxSize; an 11-byte file is refused.
  if (static_cast<int64_t>(node->Data.size()) > maxSize) return false;
  node->Data += data;
  node->WriteTime = Stamp();
  return true;
}

bool TFakeFileSystem::RenameFile(const std::string& from, const std::string& to) {
  std::lock_guard lock(FLock);
  if (Fails(from, TFakeFsOp::Rename) || Fails(to, TFakeFsOp::Rename)) return false;
  const TSegments source = Split(from), target = Split(to);
  if (source.empty() || target.empty()) return false;
  // The last segment is not followed, so renaming a link moves the link rather than its target.
  TNode* node = Find(source, false);
  TNode* targetParent = Find(TSegments(target.begin(), target.end() - 1));
  if (!node || !targetParent || !targetParent->IsDirectory) return false;
  // Two paths that differ only in form, such as "/q/a" and "q//a", succeed with no change.
  if (source == target) return true;
  // A folder cannot move into itself.
  if (node->IsDirectory && target.size() > source.size() &&
      std::equal(source.begin(), source.end(), target.begin())) {
    return false;
  }
  if (const TNode* existing = targetParent->Child(target.back())) {
    // A file replaces a file; a folder replaces only an empty folder.
    if (existing->IsDirectory != node->IsDirectory) return false;
    if (existing->IsDirectory && !existing->Children.empty()) return false;
  }
  TNode* sourceParent = Find(TSegments(source.begin(), source.end() - 1));
  // Take runs first and Put then replaces any existing entry in place, which destroys the node
  // that was there.
  targetParent->Put(target.back(), sourceParent->Take(source.back()));
  return true;
}

bool TFakeFileSystem::CopyFile(const std::string& from, const std::string& to) {
  std::lock_guard lock(FLock);
  const TNode* source = Find(from);
  // Comparing resolved nodes also refuses a copy onto the source reached through a link.
  if (!source || source->IsDirectory || source == Find(to)) return false;
  const std::string data = source->Data;
  const TDateTime time = source->WriteTime;
  if (Fails(from, TFakeFsOp::Copy) || Fails(to, TFakeFsOp::Copy)) {
    // An injected failure leaves half the data, rounded down: 5 bytes leave 2. Store's own outcome
    // is ignored here.
    Store(Split(to), data.substr(0, data.size() / 2));
    return false;
  }
  if (!Store(Split(to), data).empty()) return false;
  // Store just succeeded, so Find(to) is non-null; the copy takes the source's write time instead
  // of the clock's.
  Find(to)->WriteTime = time;
  return true;
}

bool TFakeFileSystem::FlushFolder(const std::string& folder) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(folder);
  // Only existence and an injected failure decide the result; nothing is written.
  return node && node->IsDirectory && !Fails(folder, TFakeFsOp::Flush);
}

bool TFakeFileSystem::DeleteFile(const std::string& path) {
  std::lock_guard lock(FLock);
  const TSegments segments = Split(path);
  // A link itself goes, not what it leads to.
  const TNode* node = Find(segments, false);
  if (!node || node->IsDirectory || Fails(path, TFakeFsOp::Delete)) return false;
  // segments cannot be empty here: an empty path finds the root, which is a folder and returned
  // above.
  Find(TSegments(segments.begin(), segments.end() - 1))->Take(segments.back());
  return true;
}

bool TFakeFileSystem::SetHidden(const std::string& path) {
  std::lock_guard lock(FLock);
  TNode* node = Find(path);
  // Works on folders as well as files, and follows links to their target.
  if (!node || !FHiddenSupported || Fails(path, TFakeFsOp::SetHidden)) return false;
  node->Hidden = true;
  return true;
}

void TFakeFileSystem::DefineContents(const std::vector<TFakeEntry>& entries) {
  std::lock_guard lock(FLock);
  for (const TFakeEntry& entry : entries) {
    const TSegments segments = Split(entry.Path);
    const bool folder =
        !entry.Path.empty() && Separators().find(entry.Path.back()) != std::string::npos;
    const TSegments parents(segments.begin(),
                            segments.end() - (folder || segments.empty() ? 0 : 1));
    // Injected failures are not checked here; files are stamped by the clock like any other write.
    if (!MakeFolders(parents) || (!folder && !Store(segments, entry.Content).empty())) {
      // Stops at the first entry that cannot be made; entries before it stay in place.
      throw EInOutError("DefineContents: cannot make " + entry.Path);
    }
  }
}

void TFakeFileSystem::DefineLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(FLock);
  const TSegments segments = Split(path);
  // The target is not checked, so dangling and looping links can be defined.
  if (segments.empty() || target.empty() ||
      !MakeFolders(TSegments(segments.begin(), segments.end() - 1)))
    throw EInOutError("DefineLink: cannot make " + path);
  auto link = std::make_unique<TNode>();
  link->LinkTarget = target;
  // Put replaces whatever had the name, even a folder with content.
  Find(TSegments(segments.begin(), segments.end() - 1))->Put(segments.back(), std::move(link));
}

void TFakeFileSystem::FailOn(const std::string& path, TFakeFsOp op) {
  std::lock_guard lock(FLock);
  FFailures.insert({Join(Split(path)), op});
}

void TFakeFileSystem::ClearFailures() {
  std::lock_guard lock(FLock);
  FFailures.clear();
}

void TFakeFileSystem::SetHiddenSupported(bool supported) {
  std::lock_guard lock(FLock);
  FHiddenSupported = supported;
}

bool TFakeFileSystem::IsHidden(const std::string& path) {
  std::lock_guard lock(FLock);
  const TNode* node = Find(path);
  return node && node->Hidden;
}

bool TFakeFileSystem::SetLastWriteTime(const std::string& path, TDateTime time) {
  std::lock_guard lock(FLock);
  TNode* node = Find(path);
  if (!node) return false;
  node->WriteTime = time;
  return true;
}

std::optional<uint32_t> TFakeFileSystem::Permissions(const std::string& path) {
  std::lock_guard lock(FLock);
  // The final link is not followed, so asking about a link, like asking about a folder, gives
  // nullopt.
  const TNode* node = Find(Split(path), false);
  if (!node || node->IsDirectory || !node->LinkTarget.empty()) return std::nullopt;
  return node->Permissions;
}

bool TFakeFileSystem::SetPermissions(const std::string& path, uint32_t permissions) {
  std::lock_guard lock(FLock);
  TNode* node = Find(path);
  if (!node) return false;
  // Keeps only the nine permission bits: 04755 is stored as 0755. Unlike Permissions, this follows
  // links and also accepts folders.
  node->Permissions = permissions & 0777;
  return true;
}
