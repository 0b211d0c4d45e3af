#pragma once
#include <string>

#include "platform/IHttpClient.h"

// HTTP/1.0 over libcurl. A request goes out as its request line and exactly the header fields it
// lists, in their order: none of libcurl's own (Accept, Content-Type, Content-Length, ...) is
// added, and Host only as the request gives it. No proxy is used and no redirect followed; https
// verifies the server's certificate against the system's authorities. Each call runs on its own
// handle, so any thread may call it.
class TCurlHttpClient : public IHttpClient {
 public:
  // certificateAuthorities: a file of authorities to trust in place of the system's (tests use
  // an authority of their own); empty for the system's.
  explicit TCurlHttpClient(std::string certificateAuthorities = {});
  THttpResponse Send(const THttpRequest& request) override;
  // The GET carries a Host field and no other.
  void Download(const std::string& url, const std::string& path) override;

 private:
  std::string FCertificateAuthorities;
};
