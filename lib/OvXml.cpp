/*
 * Writes a tree of TXmlElement as one iso-8859-1 XML document. Native text is read one character
 * at a time by NextNativeChar, which decodes UTF-8 unless form is SingleByte. Each character is
 * then kept, written as an entity or character reference, or replaced: "_" in names, "?" in
 * values. XmlDocument walks the tree depth-first through WriteElement, which passes every tag
 * through XmlName and every leaf value through XmlEscape.
 */
#include "lib/OvXml.h"

#include <cstdio>

#include "lib/OvNativeText.h"
#include "platform/XmlText.h"

// A lead byte that does not start a complete, shortest, in-range, non-surrogate UTF-8 sequence is
// returned as itself and pos moves one byte, so any byte string decodes without failing. For
// example, 0xC3 0xA9 yields U+00E9 with pos += 2, while a lone 0xC3 yields 0xC3.
char32_t NextNativeChar(const std::string& text, size_t& pos, TNativeText form) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (form == TNativeText::SingleByte || lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  char32_t code, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    ++pos;
    return lead;
  }
  if (text.size() - pos < length) {
    ++pos;
    return lead;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    code = code << 6 | (next & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
  // surrogates.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return lead;
  }
  pos += length;
  return code;
}

TXmlElement& TXmlElement::Add(const std::string& name, const std::string& value) {
  return Children.emplace_back(TXmlElement{name, value, {}});
}

namespace {

// The characters XML 1.0 can carry at all; NextNativeChar yields no surrogates.
bool IsXmlChar(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// The name characters of XML 1.0 that a document declared iso-8859-1 can hold as they are (a
// name cannot use character references).
bool IsLatin1NameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

bool IsLatin1NameChar(char32_t c) {
  return IsLatin1NameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

}  // namespace

std::string XmlName(const std::string& name) {
  std::string result;
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = NextNativeChar(name, pos);
    const bool fits = result.empty() ? IsLatin1NameStartChar(c) : IsLatin1NameChar(c);
    // A character outside the Latin-1 name set becomes "_". One that fits is at most 0xFF, so the
    // cast keeps it as its single byte.
    result += fits ? static_cast<char>(c) : '_';
  }
  return result.empty() ? "_" : result;
}

std::string XmlEscape(const std::string& text) {
  std::string result;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = NextNativeChar(text, pos);
    if (const char* entity = XmlEntity(c)) {
      result += entity;
    } else if (!IsXmlChar(c)) {
      result += '?';
    } else if (c == '\r') {
      // A parser reads a raw CR as a line end, LF.
      result += "&#xD;";
    } else if (c < 0x80) {
      result += static_cast<char>(c);
    } else {
      char reference[16];
      // For example, U+00E9 gives "&#xE9;" and U+20AC gives "&#x20AC;".
      std::snprintf(reference, sizeof reference, c <= 0xFF ? "&#x%02X;" : "&#x%X;",
                    static_cast<unsigned>(c));
      result += reference;
    }
  }
  return result;
}

namespace {

// A parent's own Value is not written: the form has no mixed content.
void WriteElement(const TXmlElement& element, const std::string& indent, std::string& out) {
  const std::string name = XmlName(element.Name);
  if (!element.Children.empty()) {
    out += indent + "<" + name + ">\r\n";
    for (const TXmlElement& child : element.Children) WriteElement(child, indent + "  ", out);
    out += indent + "</" + name + ">\r\n";
  } else if (element.Value.empty()) {
    out += indent + "<" + name + "/>\r\n";
  } else {
    out += indent + "<" + name + ">" + XmlEscape(element.Value) + "</" + name + ">\r\n";
  }
}

}  // namespace

std::string XmlDocument(const TXmlElement& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
  WriteElement(root, "", out);
  return out;
}
