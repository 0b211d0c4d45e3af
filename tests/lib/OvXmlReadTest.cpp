/*
 * Checks XmlReadRoot, which parses text into its root element and that element's direct children,
 * each child keeping only the text directly inside it. Entities and CDATA sections are decoded,
 * and comments and the declaration are dropped. Text that does not parse raises Exception, with a
 * message giving the byte offset where parsing failed.
 */
#include "lib/OvXmlRead.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Exception.h"

namespace {

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

TEST(OvXmlRead, ChildrenInOrderWithTheTextDirectlyInsideThem) {
  const TXmlElement root = XmlReadRoot(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- site -->\n"
      "<config>\n"
      "  <location>R\xC3\xA9 &amp; <![CDATA[<b>]]> more</location>\n"
      "  <empty/>\n"
      "  <outer>a<inner>hidden</inner>b<!-- note -->c</outer>\n"
      "</config>\n");
  EXPECT_EQ(root.Name, "config");
  ASSERT_EQ(root.Children.size(), 3u);
  EXPECT_EQ(root.Children[0].Name, "location");
  EXPECT_EQ(root.Children[0].Value, "R\xC3\xA9 & <b> more");
  EXPECT_EQ(root.Children[1].Name, "empty");
  EXPECT_EQ(root.Children[1].Value, "");
  // One level only: the grandchild's text belongs to no child.
  EXPECT_EQ(root.Children[2].Value, "abc");
  EXPECT_THAT(root.Children[2].Children, IsEmpty());
}

TEST(OvXmlRead, TextThatIsNotADocumentRaisesWithWhereItBroke) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // Offsets count bytes from the start. In "<config><a>1</config>", 14 is where "</config>"
  // begins, which closes the wrong element. For "just text", 9 is the whole length: no element was
  // found anywhere.
  for (const TCase& c : {TCase{"<config><a>1</config>", "Start-end tags mismatch at offset 14"},
                         TCase{"", "No document element found at offset 0"},
                         TCase{"just text", "No document element found at offset 9"}}) {
    SCOPED_TRACE(c.Text);
    try {
      XmlReadRoot(c.Text);
      ADD_FAILURE() << "parsed";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

}  // namespace
