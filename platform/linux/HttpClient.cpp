#include "platform/linux/HttpClient.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/Exception.h"

namespace {

// Each wait for data ends after this many seconds unless a request asks otherwise.
constexpr unsigned DefaultDataTimeoutSeconds = 90;

std::once_flag CurlInitialised;

// An easy handle, cleaned up when it goes out of scope.
class TCurl {
 public:
  TCurl() : FHandle(curl_easy_init()) {
    if (!FHandle) throw std::bad_alloc();
  }
  ~TCurl() { curl_easy_cleanup(FHandle); }
  TCurl(const TCurl&) = delete;
  TCurl& operator=(const TCurl&) = delete;
  CURL* Get() const { return FHandle; }

 private:
  CURL* FHandle;
};

// A header list for CURLOPT_HTTPHEADER, freed when it goes out of scope.
class THeaderList {
 public:
  THeaderList() = default;
  ~THeaderList() { curl_slist_free_all(FList); }
  THeaderList(const THeaderList&) = delete;
  THeaderList& operator=(const THeaderList&) = delete;
  void Add(const std::string& line) {
    curl_slist* list = curl_slist_append(FList, line.c_str());
    if (!list) throw std::bad_alloc();
    FList = list;
  }
  curl_slist* Get() const { return FList; }

 private:
  curl_slist* FList = nullptr;
};

bool SameName(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool Lists(const THttpRequest& request, const char* name) {
  for (const auto& [field, value] : request.Headers)
    if (SameName(field, name)) return true;
  return false;
}

// The options every exchange shares. authorities: the file of authorities to trust, empty for
// the system's; errorText receives libcurl's description of a failure.
void SetCommonOptions(CURL* curl, const std::string& url, unsigned dataTimeoutSeconds,
                      const std::string& authorities, char* errorText) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // An empty proxy also overrides the proxy variables of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Time-outs by signal are not safe beside other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Less than one byte a second for the whole time-out is a wait for data that timed out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(
      curl, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>(dataTimeoutSeconds ? dataTimeoutSeconds : DefaultDataTimeoutSeconds));
  errorText[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  if (!authorities.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.c_str());
}

std::string ErrorText(CURLcode code, const char* errorText) {
  return errorText[0] ? errorText : curl_easy_strerror(code);
}

// The answer's body, kept up to its bound.
struct TBodySink {
  std::string& Body;
  size_t MaxBytes;
  bool TooLong = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* context) {
  auto& sink = *static_cast<TBodySink*>(context);
  if (size * count > sink.MaxBytes - sink.Body.size()) {
    sink.TooLong = true;
    return 0;
  }
  sink.Body.append(data, size * count);
  return size * count;
}

// Where a download writes, and why it stopped writing.
struct TDownloadSink {
  CURL* Curl;
  FILE* File;
  long RefusedStatus = 0;
  int WriteError = 0;
};

size_t WriteDownload(char* data, size_t size, size_t count, void* context) {
  auto& sink = *static_cast<TDownloadSink*>(context);
  long status = 0;
  curl_easy_getinfo(sink.Curl, CURLINFO_RESPONSE_CODE, &status);
  // An error page is not the file asked for: stop before any of it is written.
  if (status < 200 || status > 299) {
    sink.RefusedStatus = status;
    return 0;
  }
  if (std::fwrite(data, size, count, sink.File) != count) {
    sink.WriteError = errno;
    return 0;
  }
  return size * count;
}

}  // namespace

TCurlHttpClient::TCurlHttpClient(std::string certificateAuthorities)
    : FCertificateAuthorities(std::move(certificateAuthorities)) {
  std::call_once(CurlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpResponse TCurlHttpClient::Send(const THttpRequest& request) {
  THttpResponse response;
  const bool post = request.Method == "POST";
  if (!post && request.Method != "GET") {
    response.Error = "Unsupported method " + request.Method;
    return response;
  }
  TCurl curl;
  char errorText[CURL_ERROR_SIZE];
  SetCommonOptions(curl.Get(), request.Url, request.DataTimeoutSeconds, FCertificateAuthorities,
                   errorText);

  // The request's fields in its order (libcurl would drop one with an empty value, unless it
  // ends in ";"), then an empty field for each of libcurl's own that the request does not list,
  // which removes it.
  THeaderList headers;
  for (const auto& [name, value] : request.Headers)
    headers.Add(value.empty() ? name + ";" : name + ": " + value);
  const char* ownFields[] = {"Host", "Accept", "Content-Type", "Content-Length"};
  for (const char* name : ownFields)
    if (!Lists(request, name)) headers.Add(std::string(name) + ":");
  curl_easy_setopt(curl.Get(), CURLOPT_HTTPHEADER, headers.Get());

  if (post) {
    // POSTFIELDS also for an empty body: without it libcurl would read the body from stdin.
    curl_easy_setopt(curl.Get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.Get(), CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(curl.Get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.Body.size()));
  } else {
    curl_easy_setopt(curl.Get(), CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl.Get(), CURLOPT_WRITEFUNCTION, AppendBody);
  TBodySink body{response.Body, request.MaxBodyBytes};
  curl_easy_setopt(curl.Get(), CURLOPT_WRITEDATA, &body);

  const CURLcode result = curl_easy_perform(curl.Get());
  long status = 0;
  curl_easy_getinfo(curl.Get(), CURLINFO_RESPONSE_CODE, &status);
  response.Status = static_cast<int>(status);
  response.Complete = result == CURLE_OK;
  if (body.TooLong) {
    response.Body.clear();
    response.Error = "Answer longer than " + std::to_string(request.MaxBodyBytes) + " bytes";
  } else if (!response.Complete) {
    response.Error = ErrorText(result, errorText);
  }
  return response;
}

void TCurlHttpClient::Download(const std::string& url, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (!file) throw EInOutError("Cannot create file " + path + ": " + std::strerror(errno));
  CURLcode result;
  TDownloadSink sink{nullptr, file};
  char errorText[CURL_ERROR_SIZE];
  try {
    TCurl curl;
    sink.Curl = curl.Get();
    SetCommonOptions(curl.Get(), url, 0, FCertificateAuthorities, errorText);
    THeaderList headers;
    headers.Add("Accept:");
    curl_easy_setopt(curl.Get(), CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(curl.Get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl.Get(), CURLOPT_WRITEFUNCTION, WriteDownload);
    curl_easy_setopt(curl.Get(), CURLOPT_WRITEDATA, &sink);
    result = curl_easy_perform(curl.Get());
    if (result == CURLE_OK) {
      // An answer without a body never reached the write callback's check.
      long status = 0;
      curl_easy_getinfo(curl.Get(), CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) sink.RefusedStatus = status;
    }
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // The last buffered data is written by the close.
  if (std::fclose(file) != 0 && !sink.WriteError) sink.WriteError = errno;
  if (sink.WriteError)
    throw EInOutError("Cannot write file " + path + ": " + std::strerror(sink.WriteError));
  if (sink.RefusedStatus)
    throw EHttpError("Download of " + url + " failed: HTTP status " +
                     std::to_string(sink.RefusedStatus));
  if (result != CURLE_OK)
    throw EHttpError("Download of " + url + " failed: " + ErrorText(result, errorText));
}
