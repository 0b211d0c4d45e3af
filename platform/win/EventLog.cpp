/*
 * Holds the registered source from construction to destruction; Write reports through it, Error as
 * an error entry and any other type as a warning.
 */
#include "platform/win/EventLog.h"

TWinEventLog::TWinEventLog() : FSource(RegisterEventSourceA(nullptr, "QuillonDockRelay")) {}

TWinEventLog::~TWinEventLog() {
  if (FSource) DeregisterEventSource(FSource);
}

void TWinEventLog::Write(TEventType type, const std::string& text) {
  if (!FSource) return;
  const char* strings[] = {text.c_str()};
  ReportEventA(FSource, type == TEventType::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, 0,
               0, nullptr, 1, 0, strings, nullptr);
}
