#include "errorreport/OvErrorUploader.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/OvLib.h"
#include "lib/OvStrings.h"
#include "platform/Platform.h"
#include "platform/WritePlaces.h"

std::atomic<bool> UploaderRunning{false};

namespace {

// Each wait for data from the error-report server ends after this many seconds.
constexpr unsigned DataTimeoutSeconds = 90;

// The thread of the latest pass, joined by the next start or by a wait, and the server the passes
// post to.
struct TUploaderThread {
  std::mutex Lock;
  std::thread Thread;
  std::string ServerURL = DOCKRELAY_ERRORREPORT_URL;
  // Set while a program waits for the pass to end: the first report that does not get through
  // then ends the pass, so the wait lasts one exchange's time-out, not one per report.
  std::atomic<bool> Ending{false};

  // A pass still running at process exit is waited for rather than left to touch freed memory.
  ~TUploaderThread() {
    if (Thread.joinable()) Thread.join();
  }
};

TUploaderThread& UploaderThread() {
  static TUploaderThread uploader;
  return uploader;
}

// The Host field for a server address "scheme://host[:port]...": the port only when it is not
// the scheme's default, as HTTP clients write it.
std::string HostField(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  const std::string scheme =
      schemeEnd == std::string::npos ? "http" : LowerCaseAscii(url.substr(0, schemeEnd));
  const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t colon = host.rfind(':');
  // A colon inside the brackets of an IPv6 literal is not a port separator.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
      host.erase(colon);
  }
  return host;
}

}  // namespace

TOvErrorUploader::TOvErrorUploader(std::string serverURL) : FServerURL(std::move(serverURL)) {
  if (!FServerURL.empty() && FServerURL.back() == '/') FServerURL.pop_back();
}

std::string TOvErrorUploader::NewBoundary() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned long> number(0, 2147483646);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08lX", number(generator));
  return std::string(digits) + "_Synapse_boundary";
}

THttpRequest TOvErrorUploader::Request(const std::string& fileName, const std::string& data,
                                       const std::string& boundary) const {
  THttpRequest request;
  request.Method = "POST";
  request.Url = FServerURL + "/errorreport.php?id=" + ReplaceAll(fileName, ".overror", "");
  request.Body = "--" + boundary + "\r\n" +
                 "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"" + fileName +
                 "\"\r\n" + "Content-Type: Application/octet-string\r\n\r\n" + data + "\r\n--" +
                 boundary + "--\r\n";
  request.Headers = {{"Host", HostField(FServerURL)},
                     {"User-Agent", "Mozilla/4.0 (compatible; Synapse)"},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"Content-Length", std::to_string(request.Body.size())}};
  request.DataTimeoutSeconds = DataTimeoutSeconds;
  return request;
}

void TOvErrorUploader::Execute() {
  try {
    IHttpClient* http = Platform().Http;
    if (!http) return;
    TStringList reports;
    ListFolderFiles(WritePlaces().Logs + "*.overror", reports);
    for (const std::string& path : reports.Lines) {
      std::string data;
      try {
        data = Platform().Files->ReadFile(path);
      } catch (...) {
        // Locked or gone: the later reports wait for the next pass.
        return;
      }
      const THttpResponse response =
          http->Send(Request(ExtractFileName(path), data, NewBoundary()));
      // Only a 2xx answer says the server has taken the report; an error page does not.
      if (response.Complete && response.Status >= 200 && response.Status <= 299)
        Platform().Files->DeleteFile(path);
      else if (!response.Complete && UploaderThread().Ending)
        return;
    }
  } catch (...) {
    // Whatever went wrong, the reports left over wait for the next pass.
  }
}

void StartErrorUploader() {
  TUploaderThread& uploader = UploaderThread();
  std::lock_guard lock(uploader.Lock);
  if (UploaderRunning) return;
  // The previous pass has ended (its flag is down); collect its thread before starting anew.
  if (uploader.Thread.joinable()) uploader.Thread.join();
  UploaderRunning = true;
  try {
    uploader.Thread = std::thread([serverURL = uploader.ServerURL] {
      TOvErrorUploader(serverURL).Execute();
      UploaderRunning = false;
    });
  } catch (const std::system_error&) {
    UploaderRunning = false;
  }
}

void WaitForErrorUploader() {
  TUploaderThread& uploader = UploaderThread();
  std::lock_guard lock(uploader.Lock);
  uploader.Ending = true;
  if (uploader.Thread.joinable()) uploader.Thread.join();
  uploader.Ending = false;
}

void SetErrorReportURL(const std::string& serverURL) {
  TUploaderThread& uploader = UploaderThread();
  std::lock_guard lock(uploader.Lock);
  uploader.ServerURL = serverURL.empty() ? DOCKRELAY_ERRORREPORT_URL : serverURL;
}
