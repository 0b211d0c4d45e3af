// The site .config file and its packed values, from any bytes: nothing crashes, a file either
// loads or raises the configuration error, and a loaded store never keeps the packed "db" entry
// nor an entry without a name.
#include <cstdlib>
#include <string>

#include "platform/fake/FakePlatform.h"
#include "service/globalUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFakePlatform platform;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  DecodePackedValue(bytes);

  platform.Files.WriteFile("/dockrelay.config", bytes);
  TDalwenConfig config("QUILLONCONFIG");
  try {
    config.LoadFromConfigFile("/dockrelay.config");
  } catch (const EDalwenConfigException&) {
    return 0;
  }
  if (config.Entries.IndexOfName("db") >= 0) std::abort();
  for (int i = 0; i < config.Entries.Count(); ++i)
    if (config.Entries.Names(i).empty()) std::abort();
  return 0;
}
