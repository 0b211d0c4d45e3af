#include "lib/OvXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/OvNativeText.h"

namespace {

using namespace std::string_literals;

struct TEscapeCase {
  std::string Text;
  std::string Escaped;
};

TEST(XmlEscape, WritesEntitiesAndCharacterReferences) {
  // The same on every platform: the literals are UTF-8 on Linux and Windows-1252 on Windows.
  const TEscapeCase cases[] = {
      {"", ""},
      {"Queue 1/a-b_c", "Queue 1/a-b_c"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"&amp;", "&amp;amp;"},
      {"a\tb\r\n\x01", "a\tb\r\n\x01"},  // other bytes below 128 unchanged
      {"\x7F", "\x7F"},
      {"á", "&#xE1;"},
      {"Ré", "R&#xE9;"},
      {"Estão", "Est&#xE3;o"},
      // Bytes that are not valid UTF-8 are read as Latin-1, one reference each, none lost.
      {"\xE1", "&#xE1;"},
      {"R\xE9"
       "a",
       "R&#xE9;a"},
      {"\xC3", "&#xC3;"},
      {"\xC3(", "&#xC3;("},
      {"\xE2\x82", "&#xE2;&#x82;"},
      {"\xC0\xAF", "&#xC0;&#xAF;"},                      // overlong "/"
      {"\xE0\x80\xAF", "&#xE0;&#x80;&#xAF;"},            // overlong "/"
      {"\xED\xA0\x80", "&#xED;&#xA0;&#x80;"},            // a surrogate
      {"\xF4\x90\x80\x80", "&#xF4;&#x90;&#x80;&#x80;"},  // beyond U+10FFFF
      {"\xFF\xFE", "&#xFF;&#xFE;"},
      {"\x80<", "&#x80;&lt;"},
      {"a\0b"s, "a\0b"s},
  };
  for (const TEscapeCase& c : cases) EXPECT_EQ(XmlEscape(c.Text), c.Escaped) << c.Text;
}

TEST(XmlEscape, CharactersOfValidNativeSequences) {
  // UTF-8 text: Latin-1 characters as two digits, others by their code point.
  const TEscapeCase utf8[] = {
      {"\xC2\x80\xC3\xBF", "&#x80;&#xFF;"}, {"\xC4\x80", "&#x100;"},
      {"\xE2\x82\xAC", "&#x20AC;"},         {"\xF0\x9D\x84\x9E", "&#x1D11E;"},
      {"\xF4\x8F\xBF\xBF", "&#x10FFFF;"},
  };
  // Windows-1252 text: every byte as its own reference, the euro sign's 0x80 included.
  const TEscapeCase singleByte[] = {
      {"\xC2\x80\xC3\xBF", "&#xC2;&#x80;&#xC3;&#xBF;"},
      {"\xE2\x82\xAC", "&#xE2;&#x82;&#xAC;"},
      {"€", "&#x80;"},
  };
  if (NativeText == TNativeText::Utf8) {
    for (const TEscapeCase& c : utf8) EXPECT_EQ(XmlEscape(c.Text), c.Escaped) << c.Text;
  } else {
    for (const TEscapeCase& c : singleByte) EXPECT_EQ(XmlEscape(c.Text), c.Escaped) << c.Text;
  }
}

TEST(NativeText, SingleByteTextReadsEveryByteAsItsOwnCharacter) {
  // The Windows form: the XML writer then writes each byte of 128..255 as one reference.
  const std::string text = "R\xC3\xA9\xFF";
  std::vector<char32_t> singleByte, utf8;
  for (size_t pos = 0; pos < text.size();)
    singleByte.push_back(NextNativeChar(text, pos, TNativeText::SingleByte));
  for (size_t pos = 0; pos < text.size();)
    utf8.push_back(NextNativeChar(text, pos, TNativeText::Utf8));
  EXPECT_EQ(singleByte, (std::vector<char32_t>{U'R', 0xC3, 0xA9, 0xFF}));
  EXPECT_EQ(utf8, (std::vector<char32_t>{U'R', 0xE9, 0xFF}));
}

TEST(XmlDocument, WritesTheMetadataFormByteForByte) {
  TXmlElement root{"metadata", "", {}};
  root.Add("locationcode", "LX&1");
  root.Add("equipment", "Model Ré");
  root.Add("recorderpc", "pc_WS1");
  root.Add("recorderid");
  EXPECT_EQ(XmlDocument(root),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<metadata>\r\n"
            "  <locationcode>LX&amp;1</locationcode>\r\n"
            "  <equipment>Model R&#xE9;</equipment>\r\n"
            "  <recorderpc>pc_WS1</recorderpc>\r\n"
            "  <recorderid/>\r\n"
            "</metadata>\r\n");
}

TEST(XmlDocument, IndentsNestedGroupsAndWritesEmptyGroupsAsEmptyTags) {
  TXmlElement root{"orvaneErrorReport", "", {}};
  root.Add("message", "x < y");
  TXmlElement& appid = root.Add("appid");
  appid.Add("appid", "DR3");
  appid.Add("apprel");
  TXmlElement& misc = root.Add("misc");
  misc.Add("deeper").Add("deepest", "'q'");
  root.Add("windows");
  EXPECT_EQ(XmlDocument(root),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<orvaneErrorReport>\r\n"
            "  <message>x &lt; y</message>\r\n"
            "  <appid>\r\n"
            "    <appid>DR3</appid>\r\n"
            "    <apprel/>\r\n"
            "  </appid>\r\n"
            "  <misc>\r\n"
            "    <deeper>\r\n"
            "      <deepest>&apos;q&apos;</deepest>\r\n"
            "    </deeper>\r\n"
            "  </misc>\r\n"
            "  <windows/>\r\n"
            "</orvaneErrorReport>\r\n");
}

TEST(XmlDocument, WritesALoneRoot) {
  EXPECT_EQ(XmlDocument(TXmlElement{"root", "", {}}),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<root/>\r\n");
  EXPECT_EQ(XmlDocument(TXmlElement{"root", "v", {}}),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<root>v</root>\r\n");
}

}  // namespace
