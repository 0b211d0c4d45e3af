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
// 128..255 as "&#xHH;"); CR as "&#xD;", so that it reads back as CR; a character XML cannot carry
// (controls other than TAB, LF and CR; U+FFFE, U+FFFF) as "?".
std::string XmlEscape(const std::string& text);

// Native text as an element name: each character that is not an XML name character there, or that
// an iso-8859-1 document cannot hold as it is, becomes "_" (an empty name too). Latin-1 characters
// are written as their single byte.
std::string XmlName(const std::string& name);

// The whole document: the iso-8859-1 declaration, CR LF after every line, two blanks per level,
// empty leaves as empty-element tags.
std::string XmlDocument(const TXmlElement& root);
