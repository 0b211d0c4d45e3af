#pragma once
#include "platform/IHttpClient.h"

// HTTP/1.0 over WinHTTP. The request line is the method, the address's path and query as given
// (WinHTTP's escaping is off) and "HTTP/1.0"; the request's header fields follow in their order
// and replace any of the same name that WinHTTP would send. No proxy is used (not even the
// system's), no redirect is followed, no cookie is kept and no authentication is attempted; https
// verifies the server's certificate against the system's authorities. Each wait for data ends
// after the request's data time-out; the connection is set up within WinHTTP's own time-out. An
// answer that ends before the length it announced is a failed transfer.
//
// What WinHTTP does that cannot be turned off (as Wine's WinHTTP shows; Windows' own may differ in
// such details): it sends a "Host" field when the request has none (the request's own replaces
// it) and "Content-Length" with every POST, "Content-Length: 0" for an empty body; it writes a
// field with an empty value as "Name: " with the blank; it sends the characters of the address
// beyond ASCII as UTF-8 (Wine's WinHTTP also escapes them and blanks, "%C3%A9"). No "Connection"
// field is sent: keep-alive is off, so each exchange has a connection of its own. Each call runs
// on a session of its own, so any thread may call it.
class TWinHttpClient : public IHttpClient {
 public:
  THttpResponse Send(const THttpRequest& request) override;
  // The GET carries only the Host field.
  void Download(const std::string& url, const std::string& path) override;
};
