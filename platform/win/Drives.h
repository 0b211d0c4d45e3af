#pragma once
#include "platform/IDrives.h"

// The drive letters of Windows. A root is "E:\". Removable drives are those of type
// DRIVE_REMOVABLE (card readers, USB sticks, recorders); the capacity query shows no error dialog
// for a drive without a medium. Any thread may call it.
class TWinDrives : public IDrives {
 public:
  std::string DriveRoot(char letter) override;
  bool IsRemovable(char letter) override;
  std::optional<uint64_t> DriveCapacity(char letter) override;
};
