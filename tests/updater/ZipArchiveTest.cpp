// Entries of packages made with `zip -P`, stored and deflated, read from memory: whole and
// unchanged, and refused when a byte of their enciphered data is changed.
#include "updater/ZipArchive.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/updater/UnpackPackages.h"

namespace {

// The text of entry index of archive, or empty when it cannot be read whole.
std::optional<std::string> ReadEntry(const TZipArchive& archive, int64_t index) {
  std::string text;
  if (!archive.Read(index, [&](std::string_view piece) { text += piece; })) return std::nullopt;
  return text;
}

// Where the data of the local entry starting at offset ends up: from after its header to the
// record that follows it (a data descriptor or the next entry).
std::pair<size_t, size_t> DataOf(const std::string& package, size_t offset) {
  const auto field = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(package[at])) |
           static_cast<size_t>(static_cast<uint8_t>(package[at + 1])) << 8;
  };
  const size_t start = offset + 30 + field(offset + 26) + field(offset + 28);
  size_t end = start;
  while (end + 4 <= package.size() && !(package.compare(end, 4, "PK\x07\x08") == 0 ||
                                        package.compare(end, 4, "PK\x03\x04") == 0 ||
                                        package.compare(end, 4, "PK\x01\x02") == 0))
    ++end;
  return {start, end};
}

TEST(ZipArchive, EncipheredEntriesReadWholeAndAChangedByteIsRefused) {
  const std::string package(EncipheredPackage);
  std::string deflated;
  for (int i = 0; i < 400; ++i) deflated += "deflated and enciphered, line after line\n";
  {
    TZipArchive archive(TZipBytes{package}, "6382");
    ASSERT_EQ(archive.Count(), 2);
    EXPECT_EQ(ReadEntry(archive, 0), "stored and enciphered");
    EXPECT_EQ(ReadEntry(archive, 1), deflated);
    TZipArchive wrong(TZipBytes{package}, "6383");
    EXPECT_EQ(ReadEntry(wrong, 0), std::nullopt);
    EXPECT_EQ(ReadEntry(wrong, 1), std::nullopt);
  }
  const std::pair<size_t, size_t> stored = DataOf(package, 0);
  const std::pair<size_t, size_t> compressed = DataOf(package, package.find("PK\x03\x04", 4));
  // The deflated entry is much shorter than its text, the stored one is its text and the header.
  ASSERT_EQ(stored.second - stored.first, 12u + 21u);
  ASSERT_LT(compressed.second - compressed.first, deflated.size() / 4);
  struct TCase {
    const char* Name;
    int64_t Index;
    size_t At;
  };
  const TCase cases[] = {
      {"the check byte of the stored entry's header", 0, stored.first + 11},
      {"a byte of the stored entry's data", 0, stored.first + 20},
      {"the stored entry's last byte", 0, stored.second - 1},
      {"a byte of the deflated entry's data", 1, (compressed.first + compressed.second) / 2},
      {"the deflated entry's last byte", 1, compressed.second - 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string changed = package;
    // The lowest bit: the last byte of deflated data may end in bits that are no part of it.
    changed[c.At] = static_cast<char>(changed[c.At] ^ 0x01);
    TZipArchive archive(TZipBytes{changed}, "6382");
    EXPECT_EQ(ReadEntry(archive, c.Index), std::nullopt);
    // The other entry is untouched.
    EXPECT_TRUE(ReadEntry(archive, 1 - c.Index));
  }
}

TEST(ZipArchive, BytesThatAreNoArchiveDoNotOpen) {
  for (const std::string& bytes :
       {std::string("<html>an error page</html>"),
        std::string(EncipheredPackage).substr(0, EncipheredPackage.size() - 10)}) {
    EXPECT_THROW(TZipArchive(TZipBytes{bytes}, "6382"), EZipArchiveError);
  }
}

}  // namespace
