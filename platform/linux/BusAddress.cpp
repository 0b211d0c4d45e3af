#include "platform/linux/BusAddress.h"

namespace {
// By ASCII, not by the locale's idea of a letter: the address syntax is ASCII.
bool Unescaped(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
}
}  // namespace

std::string BusAddressEscape(const std::string& value) {
  static const char Hex[] = "0123456789abcdef";
  std::string result;
  for (const char c : value) {
    if (Unescaped(c)) {
      result += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result += '%';
      result += Hex[byte >> 4];
      result += Hex[byte & 15];
    }
  }
  return result;
}
