#pragma once
// The backend classes of this build's platform, for tests that work on real files and servers.
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"

using TNativeFileSystem = TWinFileSystem;
using TNativeHttpClient = TWinHttpClient;
