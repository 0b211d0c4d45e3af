/*
 * Tests the comma text and name=value helpers: CommaText writes a list and quotes only items that
 * need it, SplitCommaText reads such text back, and TStringList looks up, sets and splits its
 * Lines. The round-trip test ties the writer to the reader through TStringList's CommaText and
 * SetCommaText. Lines end with CR LF when written and split at CR, LF or CR LF when read.
 */
#include "lib/OvStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TItems = std::vector<std::string>;
using namespace std::string_literals;

struct TCommaCase {
  TItems Items;
  std::string Text;
};

// An item is quoted when it holds a blank, comma, quote or control character, with inner quotes
// doubled; an empty item is left bare unless it is the only one, since empty text reads back as no
// items at all. Bytes above 127, '=' and ';' stay unquoted.
TEST(CommaText, WritesItemsQuotingOnlyWhereNeeded) {
  const TCommaCase cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a"}, "a"},
      {{"a", "b", "c"}, "a,b,c"},
      {{"a b"}, "\"a b\""},
      {{"a,b"}, "\"a,b\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"\x01"}, "\"\x01\""},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"", ""}, ","},
      // Bytes above 127 are ordinary characters, not control characters.
      {{"\xE1", "Ré"}, "\xE1,Ré"},
      {{"x=1", "y=a;b"}, "x=1,y=a;b"},
  };
  for (const TCommaCase& c : cases) EXPECT_EQ(CommaText(c.Items), c.Text) << c.Text;
}

// Outside quotes, blanks and control characters separate items and are dropped; a comma ends an
// item, and an empty item comes from two commas in a row or a final comma. Inside quotes a doubled
// quote stands for one, and the closing quote ends the item even without a comma.
TEST(CommaText, ReadsItemsLikeTheFormatsWriters) {
  const TCommaCase cases[] = {
      {{}, ""},
      {{}, " \t\r\n "},
      {{"a", "b", "c"}, "a,b,c"},
      {{"a", "b"}, "  a , b  "},
      {{"a", "b"}, "a b"},  // a blank ends an unquoted item
      {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"},
      {{"a"}, "a, "},  // only a comma that is the very last character adds an empty item
      {{"", "a"}, ",a"},
      {{"", ""}, ","},
      {{""}, "\"\""},
      {{"a b", "c,d"}, "\"a b\",\"c,d\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"ab", "cd", "e"}, "\"ab\"cd,e"},  // text after a closing quote is an item of its own
      {{"a", "b"}, "\"a\" \"b\""},
      {{"abc"}, "\"abc"},  // an unterminated quote keeps every character
      {{"a\"b"}, "\"a\"\"b"},
      {{"a"}, "a\0b,c"s},  // a NUL ends the text
      {{"a"},
       "\x01\x02"
       "a\x1f"},
      {{"\xE1", "Ré"}, "\xE1,Ré"},
      {{"x=1", "y=2"}, "x=1,y=2"},
  };
  for (const TCommaCase& c : cases) EXPECT_EQ(SplitCommaText(c.Text), c.Items) << c.Text;
}

TEST(CommaText, RoundTripsEveryKindOfItem) {
  const TItems lists[] = {
      {"a"},
      {""},
      {"", ""},
      {"", "", ""},
      {"a", ""},
      {"", "a"},
      {" lead", "trail ", "mid dle"},
      {"\"", "\"\"", "a\"b", "\"quoted\""},
      {",", ",,", "a,", ",a"},
      {"\t\r\n", "line\r\nbreak"},
      {"Ré á", "C:\\Queue\\", "x=y=z"},
  };
  // Each list is written, read back through SetCommaText and must come back equal, including the
  // bare leading and trailing empty items.
  for (const TItems& items : lists) {
    TStringList list;
    list.Lines = items;
    TStringList copy;
    copy.SetCommaText(list.CommaText());
    EXPECT_EQ(copy.Lines, items) << list.CommaText();
  }
}

// Names are compared up to the first '=' ignoring case and the first match wins, so
// "LOCATION=second" is never found; a value is everything after that first '=', and an item
// without '=' has neither name nor value.
TEST(StringList, LooksUpNamesIgnoringCaseFirstMatchWinning) {
  TStringList list;
  list.Lines = {"Location=Lisboa", "db\\server=x", "a=b=c", "novalue", "LOCATION=second", "=empty"};
  EXPECT_EQ(list.IndexOfName("location"), 0);
  EXPECT_EQ(list.Values("location"), "Lisboa");
  EXPECT_EQ(list.Values("DB\\SERVER"), "x");
  EXPECT_EQ(list.Values("a"), "b=c");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.Names(2), "a");
  EXPECT_EQ(list.ValueFromIndex(2), "b=c");
  EXPECT_EQ(list.Names(3), "");
  EXPECT_EQ(list.ValueFromIndex(3), "");
  EXPECT_EQ(list.Names(5), "");
  // An item starting with '=' has the empty name.
  EXPECT_EQ(list.Values(""), "empty");
}

TEST(StringList, AnItemWithoutEqualsSignHasNoName) {
  TStringList list;
  // "user" and "pass" carry no '=' and so are skipped, leaving the later items to match.
  list.Lines = {"user", "pass", "user=alice", "pass=secret"};
  EXPECT_EQ(list.IndexOfName("user"), 2);
  EXPECT_EQ(list.Values("pass"), "secret");
  list.Lines = {"bare", "=empty"};
  EXPECT_EQ(list.IndexOfName(""), 1);
  EXPECT_EQ(list.IndexOfName("bare"), -1);
}

// Setting an existing name replaces the item where it stands and takes the caller's spelling; a
// new name is appended, and an empty value deletes the item or, if the name is absent, changes
// nothing.
TEST(StringList, SetValuesReplacesInPlaceAppendsAndDeletes) {
  TStringList list;
  list.Lines = {"first=1", "location=y", "last=2"};
  list.SetValues("Location", "x");
  EXPECT_EQ(list.Lines, (TItems{"first=1", "Location=x", "last=2"}));
  list.SetValues("new", "v");
  EXPECT_EQ(list.Lines, (TItems{"first=1", "Location=x", "last=2", "new=v"}));
  list.SetValues("LOCATION", "");
  EXPECT_EQ(list.Lines, (TItems{"first=1", "last=2", "new=v"}));
  list.SetValues("absent", "");
  EXPECT_EQ(list.Lines, (TItems{"first=1", "last=2", "new=v"}));
}

struct TTextCase {
  std::string Text;
  TItems Lines;
};

// CR LF, a lone LF or a lone CR each end a line, so LF then CR gives an empty line between; a
// final line end adds no empty line, a NUL stops the text, and the old "old" line is replaced.
TEST(StringList, SetTextSplitsAtEveryLineEnd) {
  const TTextCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\0b\r\nc"s, {"a"}},
  };
  for (const TTextCase& c : cases) {
    TStringList list;
    list.Lines = {"old"};
    list.SetText(c.Text);
    EXPECT_EQ(list.Lines, c.Lines) << c.Text;
  }
}

// Every line, the last included, ends with CR LF, and SetText reads that text back to the same
// lines.
TEST(StringList, TextEndsEveryLineWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  list.Lines = {"a=1", "", "b"};
  EXPECT_EQ(list.Text(), "a=1\r\n\r\nb\r\n");
  TStringList copy;
  copy.SetText(list.Text());
  EXPECT_EQ(copy.Lines, list.Lines);
}

}  // namespace
