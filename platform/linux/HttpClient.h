#pragma once
#include "platform/IHttpClient.h"

// HTTP/1.0 over libcurl. A request goes out as its request line and exactly the header fields it
// lists, in their order: none of libcurl's own (Accept, Content-Type, Content-Length, ...) is
// added, and Host only as the request gives it. No proxy is used and no redirect followed; https
// verifies the server's certificate against the system's authorities. Each call runs on its own
// handle, so any thread may call it.
class TCurlHttpClient : public IHttpClient {
 public:
  TCurlHttpClient();
  THttpResponse Send(const THttpRequest& request) override;
  // The GET carries a Host field and no other.
  void Download(const std::string& url, const std::string& path) override;
};
