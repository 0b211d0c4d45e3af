#pragma once
#include <string>

#include "lib/OvXml.h"

// The root element of a UTF-8 XML document with its child elements, one level deep (all that the
// settings files have): each child's Value is the text directly inside it, CDATA included, and its
// own children are left out. Throws Exception ("<reason> at offset <n>") when the text is not
// well-formed XML or has no root element.
TXmlElement XmlReadRoot(const std::string& utf8Text);
