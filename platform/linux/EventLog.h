#pragma once
#include "platform/IEventLog.h"

// The event log on Linux: syslog under the ident "QuillonDockRelay"; errors at LOG_ERR, warnings
// at LOG_WARNING. Without a syslog daemon entries are dropped, as syslog(3) does.
class TSyslogEventLog : public IEventLog {
 public:
  TSyslogEventLog();
  ~TSyslogEventLog() override;
  TSyslogEventLog(const TSyslogEventLog&) = delete;
  TSyslogEventLog& operator=(const TSyslogEventLog&) = delete;

  void Write(TEventType type, const std::string& text) override;
};
