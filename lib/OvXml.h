#pragma once
#include <string>
#include <vector>

// One element of a document in the XML output form: a leaf with a value, or a parent of children.
struct TXmlElement {
  std::string Name;
  std::string Value;
  std::vector<TXmlElement> Children;

  TXmlElement& Add(const std::string& name, const std::string& value = "");
};

// Native text as an XML value: & < > " ' as entities; characters U+0080..U+00FF as "&#xHH;" (two
// upper-case digits), characters beyond Latin-1 as "&#x" + code point + ";" (Windows: every byte
// 128..255 as "&#xHH;").
std::string XmlEscape(const std::string& text);

// The whole document: the iso-8859-1 declaration, CR LF after every line, two blanks per level,
// empty leaves as empty-element tags.
std::string XmlDocument(const TXmlElement& root);
