#pragma once
// The file system backend of this build's platform, for tests that work on real files.
#include "platform/win/FileSystem.h"

using TNativeFileSystem = TWinFileSystem;
