#pragma once
#include <string>

// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/linux/FileSystem.h"
#include "platform/linux/HttpClient.h"

using TNativeFileSystem = TLinuxFileSystem;
using TNativeHttpClient = TCurlHttpClient;
// The fields the client adds to a POST with an empty body: none.
inline constexpr char EmptyPostClientFields[] = "";
// The fields the client sends with a GET to host that names none: none.
inline std::string BareGetClientFields(const std::string&) {
  return "";
}
// A field with an empty value as the client sends it.
inline constexpr char EmptyValueField[] = "X-Empty:";
