#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/IHttpClient.h"

struct TFakeDownload {
  std::string Url;
  std::string Path;
  bool operator==(const TFakeDownload&) const = default;
};

// An HTTP client that answers from a script and keeps every request for the test to read. Sends
// and downloads take the scripted answers in order; once they are used up, every exchange gets
// the standing answer (at first: no connection). Safe to call from any thread.
class TFakeHttpClient : public IHttpClient {
 public:
  // Queues answers behind those not yet given.
  void Script(std::vector<THttpResponse> answers);
  // The answer once the script is used up.
  void SetStandingAnswer(THttpResponse answer);

  // Records the request and returns the next answer.
  THttpResponse Send(const THttpRequest& request) override;
  // Records the download and takes the next answer: the file (through Platform().Files) is
  // created empty, then holds the body of a complete 2xx answer; any other answer throws
  // EHttpError, leaving the empty file, as the real client does.
  void Download(const std::string& url, const std::string& path) override;

  std::vector<THttpRequest> Requests() const;
  std::vector<TFakeDownload> Downloads() const;

 private:
  THttpResponse NextAnswer();

  mutable std::mutex FLock;
  std::deque<THttpResponse> FScript;
  THttpResponse FStanding{false, 0, "", "Connection refused"};
  std::vector<THttpRequest> FRequests;
  std::vector<TFakeDownload> FDownloads;
};
