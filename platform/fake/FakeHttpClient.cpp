/*
 * Serves scripted responses first-in first-out, then a copy of the standing answer, and records
 * every Send and Download under one mutex. Download writes through the global Platform() file
 * system, so the file lands in whatever tree is installed there at the time.
 */
#include "platform/fake/FakeHttpClient.h"

#include "platform/Exception.h"
#include "platform/Platform.h"

void TFakeHttpClient::Script(std::vector<THttpResponse> answers) {
  std::lock_guard lock(FLock);
  FScript.insert(FScript.end(), answers.begin(), answers.end());
}

void TFakeHttpClient::SetStandingAnswer(THttpResponse answer) {
  std::lock_guard lock(FLock);
  FStanding = std::move(answer);
}

// The caller must hold FLock. The standing answer is returned by copy, so it can serve any number
// of exchanges.
THttpResponse TFakeHttpClient::NextAnswer() {
  if (FScript.empty()) return FStanding;
  THttpResponse answer = std::move(FScript.front());
  FScript.pop_front();
  return answer;
}

THttpResponse TFakeHttpClient::Send(const THttpRequest& request) {
  std::lock_guard lock(FLock);
  FRequests.push_back(request);
  return NextAnswer();
}

void TFakeHttpClient::Download(const std::string& url, const std::string& path) {
  THttpResponse answer;
  {
    std::lock_guard lock(FLock);
    FDownloads.push_back({url, path});
    // The answer is taken under the lock, but the file writes below run outside it, so a slow or
    // throwing file system never holds up other calls.
    answer = NextAnswer();
  }
  IFileSystem& files = *Platform().Files;
  // The file is created empty before the answer is checked, so a failed download still leaves an
  // empty file; a throw from WriteFile here propagates.
  files.WriteFile(path, "");
  if (!answer.Complete) throw EHttpError("Download of " + url + " failed: " + answer.Error);
  // Only 200 through 299 succeed: a complete 404 answer throws with its status, and a 302 does
  // too.
  if (answer.Status < 200 || answer.Status > 299)
    throw EHttpError("Download of " + url + " failed: HTTP status " +
                     std::to_string(answer.Status));
  files.WriteFile(path, answer.Body);
}

std::vector<THttpRequest> TFakeHttpClient::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

std::vector<TFakeDownload> TFakeHttpClient::Downloads() const {
  std::lock_guard lock(FLock);
  return FDownloads;
}
