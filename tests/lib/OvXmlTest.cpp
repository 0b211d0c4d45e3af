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
      {"a\tb\nc", "a\tb\nc"},  // other bytes below 128 unchanged
      {"\x7F", "\x7F"},
      // A CR as a reference, or a parser would read it back as LF.
      {"a\r\nb", "a&#xD;\nb"},
      // Characters XML cannot carry.
      {"a\x01\x08\x0B\x0C\x0E\x1F\x1B[0m", "a???????[0m"},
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
      {"a\0b"s, "a?b"},
  };
  for (const TEscapeCase& c : cases) EXPECT_EQ(XmlEscape(c.Text), c.Escaped) << c.Text;
}

TEST(XmlEscape, CharactersOfValidNativeSequences) {
  // UTF-8 text: Latin-1 characters as two digits, others by their code point.
  const TEscapeCase utf8[] = {
      {"\xC2\x80\xC3\xBF", "&#x80;&#xFF;"},
      {"\xC4\x80", "&#x100;"},
      {"\xE2\x82\xAC", "&#x20AC;"},
      {"\xF0\x9D\x84\x9E", "&#x1D11E;"},
      {"\xF4\x8F\xBF\xBF", "&#x10FFFF;"},
      // Not characters in XML.
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "??&#xFFFD;"},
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

TEST(XmlName, KeepsNameCharactersAndTurnsOthersIntoUnderscores) {
  const TEscapeCase cases[] = {
      {"config-location_2.x", "config-location_2.x"},
      {"a:b", "a:b"},
      {"", "_"},
      {"2nd", "_nd"},
      {"-x", "_x"},
      {".x", "_x"},
      {"a b<c>&d\"e'f/g=h", "a_b_c__d_e_f_g_h"},
      {"a\tb\0c"s, "a_b_c"},
      // Latin-1 name characters as their byte in the iso-8859-1 document; others as "_".
      {"locali\xC3\xA7\xC3\xA3o", "locali\xE7\xE3o"},
      {"\xC3\x97\xC3\xB7\xC2\xA7\xC2\xB7", "___\xB7"},
      {"\xE2\x82\xAC", "_"},
  };
  // The literals are UTF-8 here; on Windows native text is one character per byte.
  if (NativeText != TNativeText::Utf8) GTEST_SKIP() << "UTF-8 names";
  for (const TEscapeCase& c : cases) EXPECT_EQ(XmlName(c.Text), c.Escaped) << c.Text;
}

TEST(XmlName, SingleByteNamesKeepTheirLatin1Bytes) {
  // On Windows "localização" is these Windows-1252 bytes, which iso-8859-1 reads as the same
  // letters; 0x80..0x9F are no name characters there.
  if (NativeText != TNativeText::SingleByte) GTEST_SKIP() << "single-byte names";
  EXPECT_EQ(XmlName("locali\xE7\xE3o"), "locali\xE7\xE3o");
  EXPECT_EQ(XmlName("a\x80\x9F\xA0\xD7\xB7"), "a____\xB7");
}

TEST(XmlDocument, NamesAndValuesOfAnyBytesMakeAWellFormedDocument) {
  TXmlElement root{"build info", "", {}};
  root.Add("config-locali\xC3\xA7\xC3\xA3o", "R\xC3\xA9\x01\r");
  EXPECT_EQ(XmlDocument(root),
            NativeText == TNativeText::Utf8
                ? "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
                  "<build_info>\r\n"
                  "  <config-locali\xE7\xE3o>R&#xE9;?&#xD;</config-locali\xE7\xE3o>\r\n"
                  "</build_info>\r\n"
                : "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
                  "<build_info>\r\n"
                  "  <config-locali\xC3_\xC3_o>R&#xC3;&#xA9;?&#xD;</config-locali\xC3_\xC3_o>\r\n"
                  "</build_info>\r\n");
}

TEST(XmlDocument, WritesALoneRoot) {
  EXPECT_EQ(XmlDocument(TXmlElement{"root", "", {}}),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<root/>\r\n");
  EXPECT_EQ(XmlDocument(TXmlElement{"root", "v", {}}),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<root>v</root>\r\n");
}

}  // namespace
