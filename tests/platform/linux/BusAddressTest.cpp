// A runtime folder reaches the address of the user's systemd manager only escaped: the address
// syntax gives ";", "," and "=" a meaning, and a blank or a byte beyond ASCII may not appear.
#include "platform/linux/BusAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BusAddressEscapeTest, EscapesEveryByteOutsideTheUnescapedSet) {
  struct TCase {
    std::string Value;
    std::string Escaped;
  };
  const TCase cases[] = {
      {"", ""},
      {"/run/user/1000/systemd/private", "/run/user/1000/systemd/private"},
      {"AZaz09-_/.\\*", "AZaz09-_/.\\*"},
      {"/tmp/a b", "/tmp/a%20b"},
      {"a;b,c=d", "a%3bb%2cc%3dd"},
      {"100%", "100%25"},
      {"r\xC3\xA9sum\xC3\xA9", "r%c3%a9sum%c3%a9"},
      {std::string("\x01\x7F", 2) + '\0', "%01%7f%00"},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(BusAddressEscape(test.Value), test.Escaped) << test.Value;
}

}  // namespace
