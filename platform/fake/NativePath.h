#pragma once
#include <algorithm>
#include <string>

#include "platform/Platform.h"

// A path written with "/" in the platform's separator ("\" on Windows), so that the fakes' default
// paths and the tests' tables of paths hold on every platform.
inline std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', PathDelim);
  return path;
}
