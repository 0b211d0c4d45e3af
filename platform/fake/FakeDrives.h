#pragma once
#include <map>
#include <optional>
#include <string>

#include "platform/IDrives.h"

// One drive of the fake: where its root is, whether it counts as removable, and its capacity
// (empty: no medium, not ready).
struct TFakeDrive {
  std::string Root;
  bool Removable = true;
  std::optional<uint64_t> Capacity;
};

// Drives set by the test, letter by letter; a letter absent from Drives holds no drive.
class TFakeDrives : public IDrives {
 public:
  std::map<char, TFakeDrive> Drives;

  std::string DriveRoot(char letter) override;
  bool IsRemovable(char letter) override;
  std::optional<uint64_t> DriveCapacity(char letter) override;

 private:
  const TFakeDrive* Find(char letter) const;
};
