#pragma once

// The entity that stands for c in XML text and markup, or nullptr when c may stand for itself.
inline const char* XmlEntity(char32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}
