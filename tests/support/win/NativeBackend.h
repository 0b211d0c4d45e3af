#pragma once
#include <string>

// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"

using TNativeFileSystem = TWinFileSystem;
using TNativeHttpClient = TWinHttpClient;
// The fields the client adds to a POST with an empty body: WinHTTP sends a length with every POST.
inline constexpr char EmptyPostClientFields[] = "Content-Length: 0\r\n";
// The fields the client sends with a GET to host that names none: WinHTTP always names the host.
inline std::string BareGetClientFields(const std::string& host) {
  return "Host: " + host + "\r\n";
}
// A field with an empty value as the client sends it: WinHTTP keeps the blank after the colon.
inline constexpr char EmptyValueField[] = "X-Empty: ";
