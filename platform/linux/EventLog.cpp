#include "platform/linux/EventLog.h"

#include <syslog.h>

TSyslogEventLog::TSyslogEventLog() {
  // syslog keeps the ident pointer: it must outlive every entry, hence a literal.
  openlog("QuillonDockRelay", LOG_PID, LOG_USER);
}

TSyslogEventLog::~TSyslogEventLog() {
  closelog();
}

void TSyslogEventLog::Write(TEventType type, const std::string& text) {
  syslog(type == TEventType::Error ? LOG_ERR : LOG_WARNING, "%s", text.c_str());
}
