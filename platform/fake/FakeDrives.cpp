/*
 * Answers drive queries from the public Drives map through Find, so a letter with no entry yields
 * an empty root, not removable, and no capacity. The map itself is not locked.
 */
#include "platform/fake/FakeDrives.h"

std::string TFakeDrives::DriveRoot(char letter) {
  const TFakeDrive* drive = Find(letter);
  return drive ? drive->Root : std::string();
}

bool TFakeDrives::IsRemovable(char letter) {
  const TFakeDrive* drive = Find(letter);
  return drive && drive->Removable;
}

std::optional<uint64_t> TFakeDrives::DriveCapacity(char letter) {
  const TFakeDrive* drive = Find(letter);
  return drive ? drive->Capacity : std::nullopt;
}

const TFakeDrive* TFakeDrives::Find(char letter) const {
  auto found = Drives.find(letter);
  return found == Drives.end() ? nullptr : &found->second;
}
