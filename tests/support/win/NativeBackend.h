#pragma once
// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"

using TNativeFileSystem = TWinFileSystem;
using TNativeHttpClient = TWinHttpClient;
// The fields the client adds to a POST with an empty body: WinHTTP sends a length with every POST.
inline constexpr char EmptyPostClientFields[] = "Content-Length: 0\r\n";
