/*
 * Turns a drive letter into its root with RootOf, then asks Windows about that root: whether its
 * letter is in the logical-drive mask, whether it is removable, and its total bytes. A non-letter
 * gives empty, false or no value.
 */
#include "platform/win/Drives.h"

#include "platform/win/WinApi.h"

#include "platform/win/WinError.h"

namespace {

// "E:\" for 'E' or 'e'; empty for anything that is not a letter.
std::string RootOf(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return {};
  return std::string(1, letter) + ":\\";
}

}  // namespace

std::string TWinDrives::DriveRoot(char letter) {
  const std::string root = RootOf(letter);
  // Bit n of the mask is the nth letter, so 'E' tests bit 4 (0x10).
  if (root.empty() || !(GetLogicalDrives() & (1u << (root[0] - 'A')))) return {};
  return root;
}

bool TWinDrives::IsRemovable(char letter) {
  const std::string root = RootOf(letter);
  return !root.empty() && GetDriveTypeA(root.c_str()) == DRIVE_REMOVABLE;
}

std::optional<uint64_t> TWinDrives::DriveCapacity(char letter) {
  const std::string root = RootOf(letter);
  if (root.empty()) return std::nullopt;
  TNoErrorDialogs quiet;
  ULARGE_INTEGER total;
  if (!GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, nullptr)) return std::nullopt;
  return total.QuadPart;
}
