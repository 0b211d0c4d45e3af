#pragma once
#include <string>

enum class TEventType { Error = 1, Warning = 2 };

// The system's event log under the service's source name. Failures are swallowed.
class IEventLog {
 public:
  virtual ~IEventLog() = default;
  virtual void Write(TEventType type, const std::string& text) = 0;
};
