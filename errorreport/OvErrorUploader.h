#pragma once
#include <atomic>
#include <string>

#include "platform/IHttpClient.h"

// One pass over the logs folder of WritePlaces(): every report file found at the start of the pass
// is posted to the error-report server as a multipart form, and deleted once the server has
// answered it with a 2xx status. Any other answer, or none, keeps the report for a later pass; a
// report that cannot be opened ends the pass. Nothing is logged or shown.
class TOvErrorUploader {
 public:
  // serverURL: scheme, host and optional port of the error-report server, with or without a
  // trailing "/".
  explicit TOvErrorUploader(std::string serverURL);

  // The pass itself, on the calling thread. Never throws.
  void Execute();

  // The request that posts the report file named fileName (without folder) with the content data.
  // boundary separates the parts of the form.
  THttpRequest Request(const std::string& fileName, const std::string& data,
                       const std::string& boundary) const;
  // Eight upper-case hex digits of a random number from 0 to 2147483646 + "_Synapse_boundary".
  static std::string NewBoundary();

 private:
  std::string FServerURL;
};

// True from the moment StartErrorUploader starts a pass until that pass has ended.
extern std::atomic<bool> UploaderRunning;

// Starts a pass on a thread of its own unless one is running; a start while running is dropped
// (the next start picks up what this one missed). When no thread can be created, the reports wait
// for the next start. Never throws.
void StartErrorUploader();
// Waits until the running pass, if any, has ended: a program calls it before it exits, and before
// its platform objects go, so a report written at the end still leaves. While it waits, the first
// report that gets no answer (server down or silent) ends the pass, so one exchange's time-out
// bounds the wait, however many reports are left.
void WaitForErrorUploader();
// For tests: the server that the passes started from now on post to, in place of the build's
// DOCKRELAY_ERRORREPORT_URL; an empty text restores the build's.
void SetErrorReportURL(const std::string& serverURL);
