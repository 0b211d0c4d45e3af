/*
 * Maps registry keys and string values onto a folder tree. KeyFolder turns a backslash-separated
 * key path into a folder under the hive's root, and every method resolves through it first,
 * treating an empty result as an unusable key. Reads and writes stat the path before opening it,
 * so only regular files are opened, and file errors are rethrown as registry exceptions that name
 * the value.
 */
#include "platform/linux/Registry.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Exception.h"

namespace {

// Rejects what one folder entry cannot be: "a/b" would reach into another folder and ".." out of
// the key.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Lets KeyFolder append segments directly; an empty root becomes "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TLinuxRegistry::TLinuxRegistry(std::string localMachineRoot, std::string currentUserRoot)
    : FLocalMachineRoot(WithSlash(std::move(localMachineRoot))),
      FCurrentUserRoot(WithSlash(std::move(currentUserRoot))) {}

std::string TLinuxRegistry::KeyFolder(THKey root, const std::string& key) const {
  std::string folder = root == THKey::LocalMachine ? FLocalMachineRoot : FCurrentUserRoot;
  // Empty segments (a leading, doubled or trailing "\") are skipped, as the registry does.
  size_t start = 0;
  // The "<=" visits the text after the last "\": "Soft\\\\App\\" yields "Soft", "", "App", "" and
  // gives root + "Soft/App/", while an empty key gives the root itself.
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    const std::string segment = key.substr(start, end - start);
    if (!segment.empty()) {
      // A bad segment such as ".." makes the whole key unusable rather than being skipped.
      if (!ValidName(segment)) return {};
      folder += segment + '/';
    }
    start = end + 1;
  }
  return folder;
}

bool TLinuxRegistry::OpenKey(THKey root, const std::string& key, bool create) {
  const std::string folder = KeyFolder(root, key);
  if (folder.empty()) return false;
  return create ? FFiles.ForceDirectories(folder) : FFiles.DirectoryExists(folder);
}

std::vector<std::string> TLinuxRegistry::ValueNames(THKey root, const std::string& key) {
  std::vector<std::string> names;
  const std::string folder = KeyFolder(root, key);
  if (folder.empty()) return names;
  for (const TDirEntry& entry : FFiles.ListFolder(folder))
    if (!entry.IsDirectory) names.push_back(entry.Name);
  return names;
}

std::vector<std::string> TLinuxRegistry::SubKeyNames(THKey root, const std::string& key) {
  std::vector<std::string> names;
  const std::string folder = KeyFolder(root, key);
  if (folder.empty()) return names;
  for (const TDirEntry& entry : FFiles.ListFolder(folder))
    if (entry.IsDirectory) names.push_back(entry.Name);
  return names;
}

std::string TLinuxRegistry::ReadString(THKey root, const std::string& key,
                                       const std::string& name) {
  const std::string folder = KeyFolder(root, key);
  // An invalid name reads like a missing value.
  if (folder.empty() || !ValidName(name)) return {};
  const std::string path = folder + name;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    // A dangling link is listed as a value, so it must not read as a missing one.
    if (missing && lstat(path.c_str(), &st) != 0) return {};
    // Here lstat found the entry, so it is a dangling link (a wrong type); any other stat failure
    // is a failed read.
    throw ERegistryException((missing ? "Invalid data type for '" : "Failed to get data for '") +
                             name + "'");
  }
  if (S_ISDIR(st.st_mode)) return {};  // a subkey, not a value
  // Checked before opening: opening a FIFO would wait for a writer.
  if (!S_ISREG(st.st_mode)) throw ERegistryException("Invalid data type for '" + name + "'");
  std::string value;
  try {
    value = FFiles.ReadFile(path);
  } catch (const EInOutError&) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  // Only one line end is dropped: "a\n\n" reads as "a\n".
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

void TLinuxRegistry::WriteString(THKey root, const std::string& key, const std::string& name,
                                 const std::string& value) {
  const std::string folder = KeyFolder(root, key);
  bool written = false;
  if (!folder.empty() && ValidName(name) && FFiles.ForceDirectories(folder)) {
    const std::string path = folder + name;
    struct stat st {};
    // Only a file is replaced; opening a FIFO to write would wait for a reader.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      try {
        FFiles.WriteFile(path, value + '\n');
        written = true;
      } catch (const EInOutError&) {
      }
    }
  }
  // Every failure reaches this throw: a bad key or name, a folder that cannot be made, an entry
  // that is not a file, or a write error.
  if (!written) throw ERegistryException("Failed to set data for '" + name + "'");
}
