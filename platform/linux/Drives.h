#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/IDrives.h"

// One line of the kernel's mount table (/proc/self/mountinfo).
struct TMountInfoEntry {
  std::string Device;      // "MAJ:MIN" of the mounted block device
  std::string Root;        // folder of the file system mounted there; "/" for the whole of it
  std::string MountPoint;  // where it is mounted, escapes undone
};

// Undoes the octal escapes of a mount table field: "\040" is a blank, "\134" a backslash.
std::string UnescapeMountField(const std::string& field);
// The entry of one mount table line, or empty for a line that does not have the fields of one.
std::optional<TMountInfoEntry> ParseMountInfoLine(const std::string& line);

// Drive letters over Linux mounts. Letters pinned by the entries of the drives folders (a folder
// or symlink named by one letter, either case: "e" -> /mnt/recorder1) come first and count as
// removable; of two folders pinning one letter, the earlier wins. Every other mount of a whole
// removable block device gets the lowest free letter from D and keeps it while it stays mounted.
// Fixed disks get no letter. A root is the mount folder (or pinned entry) with a trailing "/". Each
// call re-reads the mount table and the drives folder, so it sees drives as they come and go. Used
// by one thread.
class TLinuxDrives : public IDrives {
 public:
  // mountInfo and sysDevBlock name the kernel's mount table and its block-device folder; tests
  // point them at files of their own.
  explicit TLinuxDrives(std::vector<std::string> drivesFolders,
                        std::string mountInfo = "/proc/self/mountinfo",
                        std::string sysDevBlock = "/sys/dev/block");

  std::string DriveRoot(char letter) override;
  bool IsRemovable(char letter) override;
  std::optional<uint64_t> DriveCapacity(char letter) override;

 private:
  struct TDrive {
    std::string Root;
    // Device and mount folder of a mount that received a letter; empty for a pinned entry.
    std::string MountKey;
  };

  std::vector<std::string> FDrivesFolders;
  std::string FMountInfo;
  std::string FSysDevBlock;
  std::map<char, TDrive> FDrives;
  // What the letters were last worked out from; unchanged inputs keep them as they are.
  std::string FLastMountTable;
  std::map<char, std::string> FLastPinned;
  bool FUpdated = false;

  void Update();
  std::map<char, std::string> ReadPinned() const;
  bool IsRemovableDevice(const std::string& device) const;
  const TDrive* Find(char letter);
};
