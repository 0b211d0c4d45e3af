#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct THttpRequest {
  std::string Method = "GET";
  // Full address: scheme, host, optional port, path and query, sent as given (no escaping).
  std::string Url;
  // Header fields in the order they are sent; nothing else is added by the client.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Longest wait for data from the server, in seconds; 0 means the client's default.
  unsigned DataTimeoutSeconds = 90;
  // Longest answer body kept; a longer one ends the exchange as not complete, so an endless answer
  // cannot grow the program's memory. The program's answers are a few lines.
  size_t MaxBodyBytes = 64 * 1024;
};

struct THttpResponse {
  // True when status line, headers and body arrived without a transport error.
  bool Complete = false;
  int Status = 0;
  std::string Body;
  // The transport error when not complete.
  std::string Error;
};

// HTTP/1.0 exchanges with exactly the request line and header fields given.
class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  // One exchange; transport failures come back as Complete = false, never as exceptions.
  virtual THttpResponse Send(const THttpRequest& request) = 0;
  // GET of url into the file at path (created or replaced). Throws EInOutError when the file
  // cannot be written and EHttpError when the transfer fails or the status is not 2xx.
  virtual void Download(const std::string& url, const std::string& path) = 0;
};
