/*
 * Appends each written entry under the mutex; Entries returns a copy in write order.
 */
#include "platform/fake/FakeEventLog.h"

void TFakeEventLog::Write(TEventType type, const std::string& text) {
  std::lock_guard lock(FLock);
  FEntries.push_back({type, text});
}

std::vector<TEventLogEntry> TFakeEventLog::Entries() const {
  std::lock_guard lock(FLock);
  return FEntries;
}
