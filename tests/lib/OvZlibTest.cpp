// The raw deflate streams of ZIP entries inflated piece by piece, and ZIP's CRC-32.
#include "lib/OvZlib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// data as a raw deflate stream: a zlib stream without its 2-byte header and 4-byte trailer.
std::string RawDeflate(const std::string& data) {
  const std::string stream = ZCompress(data, 9);
  return stream.substr(2, stream.size() - 6);
}

TEST(OvZlib, ARawStreamInflatesWholeInAnyPiecesAndNothingMayFollowItsEnd) {
  std::string data;
  // More than one piece of output: the inflater hands it out 64 KB at a time.
  for (int i = 0; i < 30000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string raw = RawDeflate(data);
  ASSERT_GT(data.size(), 3u * 64 * 1024);
  ASSERT_LT(raw.size(), data.size() / 2);
  struct TCase {
    const char* Name;
    std::string Input;
    size_t Piece;
    bool Accepted;
    bool Ended;
  };
  const TCase cases[] = {
      {"whole", raw, raw.size(), true, true},
      {"byte by byte", raw, 1, true, true},
      {"in pieces of 1000", raw, 1000, true, true},
      {"cut short", raw.substr(0, raw.size() - 3), raw.size(), true, false},
      {"a byte after the end", raw + "x", raw.size() + 1, false, true},
      {"a byte after the end, alone", raw + "x", raw.size(), false, true},
      {"no deflate stream", std::string("\xff\xff\xff\xff", 4), 4, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZRawInflater inflater;
    std::string out;
    bool accepted = true;
    for (size_t at = 0; at < c.Input.size() && accepted; at += c.Piece)
      accepted = inflater.Inflate(c.Input.substr(at, c.Piece),
                                  [&](std::string_view piece) { out += piece; });
    EXPECT_EQ(accepted, c.Accepted);
    EXPECT_EQ(inflater.Ended(), c.Ended);
    if (c.Accepted && c.Ended) {
      EXPECT_EQ(out, data);
    }
  }
}

TEST(OvZlib, Crc32ContinuesAcrossPieces) {
  EXPECT_EQ(ZCrc32(0, "123456789"), 0xcbf43926u);
  EXPECT_EQ(ZCrc32(ZCrc32(0, "1234"), "56789"), 0xcbf43926u);
  EXPECT_EQ(ZCrc32(0, ""), 0u);
}

}  // namespace
