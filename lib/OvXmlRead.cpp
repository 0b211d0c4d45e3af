/*
 * Parses UTF-8 XML with pugixml and copies the root element and its direct element children into
 * TXmlElement values. Comments, processing instructions and grandchildren are dropped, and each
 * Value joins the plain text and CDATA directly inside that element.
 */
#include "lib/OvXmlRead.h"

#include <pugixml.hpp>

#include "platform/Exception.h"

namespace {

// All text directly inside an element, CDATA included.
std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

}  // namespace

TXmlElement XmlReadRoot(const std::string& utf8Text) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(
      utf8Text.data(), utf8Text.size(), pugi::parse_default, pugi::encoding_utf8);
  // pugixml also reports a document without a root element as a parse failure.
  if (!parsed)
    throw Exception(std::string(parsed.description()) + " at offset " +
                    std::to_string(parsed.offset));
  const pugi::xml_node root = document.document_element();
  TXmlElement element{root.name(), ElementText(root), {}};
  for (pugi::xml_node child : root.children())
    if (child.type() == pugi::node_element)
      element.Children.push_back({child.name(), ElementText(child), {}});
  return element;
}
