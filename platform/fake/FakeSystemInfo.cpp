/*
 * Answers from Facts, apart from the GUID counter kept under FLock.
 */
#include "platform/fake/FakeSystemInfo.h"

#include <cstdio>

std::string TFakeSystemInfo::ShortDayName(int day) {
  return day >= 1 && day <= 7 ? Facts.ShortDayNames[day - 1] : std::string();
}

std::string TFakeSystemInfo::NewGuid() {
  uint64_t number;
  {
    std::lock_guard lock(FLock);
    number = ++FGuids;
  }
  char text[39];
  // The counter fills the last twelve hex digits; the 26th GUID ends in 00000000001A. text fits 38
  // characters plus the terminator.
  std::snprintf(text, sizeof text, "{00000000-0000-4000-8000-%012llX}",
                static_cast<unsigned long long>(number));
  return text;
}

uint32_t TFakeSystemInfo::SystemColor(int index) {
  // Only the low byte selects the role, so index 0x105 reads role 5.
  auto found = Facts.SystemColors.find(index & 0xFF);
  return found == Facts.SystemColors.end() ? 0 : found->second;
}
