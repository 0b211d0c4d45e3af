#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Drives by letter, as recorders appear to the service. Letters are upper case 'A'..'Z'.
class IDrives {
 public:
  virtual ~IDrives() = default;
  // Root folder of the drive with this letter, ending in the separator, or empty when no drive
  // holds the letter. Never throws.
  virtual std::string DriveRoot(char letter) = 0;
  // True when the drive is removable (fixed, optical and network drives are not). Never throws.
  virtual bool IsRemovable(char letter) = 0;
  // Total capacity in bytes, or empty when no medium is present or it cannot be read; never shows
  // a system error dialog. Never throws.
  virtual std::optional<uint64_t> DriveCapacity(char letter) = 0;
};
