#pragma once
// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/linux/FileSystem.h"
#include "platform/linux/HttpClient.h"

using TNativeFileSystem = TLinuxFileSystem;
using TNativeHttpClient = TCurlHttpClient;
// The fields the client adds to a POST with an empty body: none.
inline constexpr char EmptyPostClientFields[] = "";
