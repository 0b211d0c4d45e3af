#pragma once
#include "platform/win/WinApi.h"

#include "platform/IEventLog.h"

// The Windows event log under the source "QuillonDockRelay": errors as EVENTLOG_ERROR_TYPE,
// warnings as EVENTLOG_WARNING_TYPE, each with the text as its one string. The source is
// registered for the life of the object; when that fails, entries are dropped.
class TWinEventLog : public IEventLog {
 public:
  TWinEventLog();
  ~TWinEventLog() override;
  TWinEventLog(const TWinEventLog&) = delete;
  TWinEventLog& operator=(const TWinEventLog&) = delete;

  void Write(TEventType type, const std::string& text) override;

 private:
  HANDLE FSource;
};
