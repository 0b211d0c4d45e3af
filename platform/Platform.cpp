/*
 * Holds the one process-wide set of seams and raises assertion failures carrying their source
 * location.
 */
#include "platform/Platform.h"

#include "platform/Exception.h"

TPlatform& Platform() {
  static TPlatform platform;
  return platform;
}

void RaiseAssertion(const std::string& message, const char* unit, int line) {
  throw EAssertionFailed(message + " (" + unit + ", line " + std::to_string(line) + ")");
}
