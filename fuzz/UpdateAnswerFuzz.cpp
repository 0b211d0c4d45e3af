// The update server's answer, read from any bytes: nothing crashes, and the result is one of the
// two words or a version taken from a single line of the answer.
#include <cstdlib>
#include <string>

#include "lib/OvWebUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const std::string result = TOvWebUpdate1Thread::ResultOf(answer);
  if (result.empty()) std::abort();
  if (result == "BLOCKED" || result == "UNKNOWN") return 0;
  if (result.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
  if (answer.find(result) == std::string::npos) std::abort();
  return 0;
}
