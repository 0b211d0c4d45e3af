// The XML writer on any bytes in names and values: its document is always well-formed XML for a
// conforming parser, with the elements it was given.
#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "lib/OvXml.h"

namespace {

void OnStart(void* userData, const XML_Char*, const XML_Char**) {
  ++*static_cast<int*>(userData);
}

void OnEnd(void*, const XML_Char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  TXmlElement root{input.ConsumeRandomLengthString(64), "", {}};
  int elements = 1;
  while (input.remaining_bytes() > 0 && elements < 64) {
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(256);
    TXmlElement& child = root.Add(name, value);
    ++elements;
    if (input.ConsumeBool()) {
      child.Add(input.ConsumeRandomLengthString(16), input.ConsumeRandomLengthString(64));
      ++elements;
    }
  }
  const std::string document = XmlDocument(root);

  XML_Parser parser = XML_ParserCreate(nullptr);
  int started = 0;
  XML_SetUserData(parser, &started);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  const bool wellFormed =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!wellFormed || started != elements) std::abort();
  return 0;
}
