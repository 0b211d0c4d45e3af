#pragma once
// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/linux/FileSystem.h"
#include "platform/linux/HttpClient.h"

using TNativeFileSystem = TLinuxFileSystem;
using TNativeHttpClient = TCurlHttpClient;
