/*
 * Works out drive letters from the kernel mount table and the drives folders. Every public lookup
 * goes through Find, which calls Update first. Update reads the pinned entries (ReadPinned) and
 * the raw table text, and stops early when both match what the current letters were built from.
 * Otherwise it parses each table line with ParseMountInfoLine and keeps the whole-file-system
 * mounts of removable devices, as judged by IsRemovableDevice from the sysfs flags. It then gives
 * out letters: pinned entries first, then each mount's previous letter, matched by MountKey, then
 * the lowest free letter. FDrives and the three "last" fields are replaced together, so they
 * always describe the same inputs.
 */
#include "platform/linux/Drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace {
// An unreadable file and an empty one both give an empty string; IsRemovableDevice reads either as
// "no flag".
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

// Adds a slash only when one is missing: "/mnt/usb" becomes "/mnt/usb/", "a/" stays as it is, and
// "" becomes "/".
std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Only ASCII a to z change, so no other character can land in the A to Z range that the callers
// test.
char UpperLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  return letter;
}
}  // namespace

std::string UnescapeMountField(const std::string& field) {
  std::string result;
  result.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // All three digits must be present and octal; a backslash without them is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      // "\040" gives 0*64+4*8+0 = 32, a blank, and i skips past the digits. The & 0xFF keeps the
      // low byte, so "\777" (511) gives 255.
      const int code = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      result += static_cast<char>(code & 0xFF);
      i += 3;
    } else {
      result += field[i];
    }
  }
  return result;
}

std::optional<TMountInfoEntry> ParseMountInfoLine(const std::string& line) {
  // Fields: id, parent id, MAJ:MIN, root, mount point, options, optional fields, "-", type,
  // source, super options.
  std::vector<std::string> fields;
  std::istringstream words(line);
  std::string word;
  while (words >> word) fields.push_back(word);
  // The third field must look like "MAJ:MIN"; shorter lines are not mount entries.
  if (fields.size() < 7 || fields[2].find(':') == std::string::npos) return std::nullopt;
  // Optional fields start at index 6, and the "-" that ends them must appear somewhere after.
  if (std::find(fields.begin() + 6, fields.end(), "-") == fields.end()) return std::nullopt;
  return TMountInfoEntry{fields[2], UnescapeMountField(fields[3]), UnescapeMountField(fields[4])};
}

TLinuxDrives::TLinuxDrives(std::vector<std::string> drivesFolders, std::string mountInfo,
                           std::string sysDevBlock)
    : FMountInfo(std::move(mountInfo)), FSysDevBlock(WithTrailingSlash(std::move(sysDevBlock))) {
  for (std::string& folder : drivesFolders)
    FDrivesFolders.push_back(WithTrailingSlash(std::move(folder)));
}

std::string TLinuxDrives::DriveRoot(char letter) {
  const TDrive* drive = Find(letter);
  return drive ? drive->Root : std::string();
}

bool TLinuxDrives::IsRemovable(char letter) {
  // Only pinned entries and removable mounts receive letters.
  return Find(letter) != nullptr;
}

std::optional<uint64_t> TLinuxDrives::DriveCapacity(char letter) {
  const TDrive* drive = Find(letter);
  if (!drive) return std::nullopt;
  struct statvfs info {};
  if (statvfs(drive->Root.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_frsize);
}

// Lookups fold case, so 'e' finds the drive stored under 'E'.
const TLinuxDrives::TDrive* TLinuxDrives::Find(char letter) {
  Update();
  auto found = FDrives.find(UpperLetter(letter));
  return found == FDrives.end() ? nullptr : &found->second;
}

std::map<char, std::string> TLinuxDrives::ReadPinned() const {
  std::map<char, std::string> pinned;
  for (const std::string& folder : FDrivesFolders) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A name longer than one character maps to '\0', and "." maps to '.'; both fall outside A
        // to Z and are skipped.
        const char letter = name.size() == 1 ? UpperLetter(name[0]) : '\0';
        if (letter >= 'A' && letter <= 'Z') names.push_back(name);
      }
      closedir(dir);
    }
    // Sorted, so that of "E" and "e" the same one wins every time.
    std::sort(names.begin(), names.end());
    // emplace keeps the first path for a letter, so an earlier folder wins. Within one folder "E"
    // sorts before "e".
    for (const std::string& name : names) {
      const std::string path = folder + name;
      struct stat info {};
      // A dangling link still pins its letter: the drive is there but not ready.
      if (lstat(path.c_str(), &info) != 0 || !(S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)))
        continue;
      pinned.emplace(UpperLetter(name[0]), path + "/");
    }
  }
  return pinned;
}

bool TLinuxDrives::IsRemovableDevice(const std::string& device) const {
  const std::string folder = FSysDevBlock + device;
  // device is "MAJ:MIN", so the path is the sysfs entry for that device number.
  std::string flag = ReadWholeFile(folder + "/removable");
  // A partition carries no flag of its own; its disk is the folder above it.
  if (flag.empty() && !ReadWholeFile(folder + "/partition").empty())
    flag = ReadWholeFile(folder + "/../removable");
  // Only the first character is tested, so content such as "1\n" counts as removable.
  return !flag.empty() && flag[0] == '1';
}

void TLinuxDrives::Update() {
  std::map<char, std::string> pinned = ReadPinned();
  std::string table = ReadWholeFile(FMountInfo);
  // FUpdated forces the first call to compute, even when the table reads empty and no entries are
  // pinned.
  if (FUpdated && table == FLastMountTable && pinned == FLastPinned) return;

  // Mounts of whole removable devices, one per device, in mount order.
  std::vector<TDrive> mounts;
  std::set<std::string> devices;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::optional<TMountInfoEntry> entry = ParseMountInfoLine(line);
    // A root other than "/" is a mount of a subfolder and is skipped. Only the first mount of each
    // device is kept.
    if (!entry || entry->Root != "/" || devices.count(entry->Device)) continue;
    if (!IsRemovableDevice(entry->Device)) continue;
    devices.insert(entry->Device);
    mounts.push_back(
        {WithTrailingSlash(entry->MountPoint), entry->Device + " " + entry->MountPoint});
  }

  std::map<char, TDrive> drives;
  // Pinned entries carry an empty MountKey, so no mount can match them.
  for (const auto& [letter, root] : pinned) drives[letter] = TDrive{root, ""};
  // A mount keeps its letter while it stays mounted, unless a pinned entry now claims it.
  std::vector<TDrive> newMounts;
  for (const TDrive& mount : mounts) {
    // MountKey joins the device and the mount point, so a device remounted elsewhere counts as
    // new.
    auto previous = std::find_if(FDrives.begin(), FDrives.end(), [&](const auto& known) {
      return known.second.MountKey == mount.MountKey;
    });
    if (previous != FDrives.end() && !drives.count(previous->first))
      drives[previous->first] = mount;
    else
      newMounts.push_back(mount);
  }
  for (const TDrive& mount : newMounts) {
    // If E is pinned and F is kept by an earlier mount, two new mounts get D and then G. When D to
    // Z are all taken, the mount gets no letter.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      if (drives.count(letter)) continue;
      drives[letter] = mount;
      break;
    }
  }

  FDrives = std::move(drives);
  FLastMountTable = std::move(table);
  FLastPinned = std::move(pinned);
  FUpdated = true;
}
