#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/IEventLog.h"

struct TEventLogEntry {
  TEventType Type;
  std::string Text;
  bool operator==(const TEventLogEntry&) const = default;
};

// An event log that keeps every entry for the test to read. Safe to write from any thread.
class TFakeEventLog : public IEventLog {
 public:
  void Write(TEventType type, const std::string& text) override;
  std::vector<TEventLogEntry> Entries() const;

 private:
  mutable std::mutex FLock;
  std::vector<TEventLogEntry> FEntries;
};
