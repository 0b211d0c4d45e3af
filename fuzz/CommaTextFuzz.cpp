// Comma text and name=value lists, read from any bytes: nothing crashes, and the items of a list
// come back unchanged from their comma text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/OvStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  // Any text as comma text and as lines, and the lookups on what it gave.
  const std::string text = input.ConsumeRandomLengthString(4096);
  TStringList list;
  list.SetCommaText(text);
  for (int i = 0; i < list.Count(); ++i) list.Values(list.Names(i));
  list.SetText(text);
  for (int i = 0; i < list.Count(); ++i) list.SetValues(list.Names(i), list.ValueFromIndex(i));

  // Any items survive their comma text; a NUL ends a comma text, so the items hold none.
  std::vector<std::string> items;
  while (input.remaining_bytes() > 0 && items.size() < 64) {
    std::string item = input.ConsumeRandomLengthString(256);
    std::erase(item, '\0');
    items.push_back(std::move(item));
  }
  if (SplitCommaText(CommaText(items)) != items) std::abort();
  return 0;
}
