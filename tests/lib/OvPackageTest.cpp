/*
 * Tests the package writer TOvPackage: a 54-byte header, zlib-compressed entries placed one after
 * another from byte 54, and a compressed index of name=value lines after them. TPackageFile reads
 * a package back with zlib alone, so the checks rest on the bytes and not on the writer's own
 * code. The fixture keeps the native file system but puts in a fake clock so the creation time is
 * fixed, working in a folder of its own for each test; the last tests use a fully fake platform to
 * make writes or the close fail. A package is finished when it goes out of scope or Finish is
 * called, and only then do the total size and index offset in its header get their values.
 */
#include "lib/OvPackage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// Little-endian, as in the log tests' reader.
uint32_t UInt32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// An independent reader of a package: the header fields and the index text, inflated with zlib's
// own uncompress to the lengths the header and the index announce.
struct TPackageFile {
  std::string Bytes;
  // Header fields at byte offsets 26, 30, 42, 46 and 50; Created is the 8-byte date-time at 34.
  uint32_t TotalSize = 0, Reserved = 0, IndexOffset = 0, IndexSize = 0, IndexCompSize = 0;
  double Created = 0;
  std::vector<std::string> IndexLines;

  explicit TPackageFile(const std::string& path) : Bytes(ReadBytes(path)) {
    EXPECT_GE(Bytes.size(), 54u);
    // A short file records the failure and leaves every field zero and the index empty.
    if (Bytes.size() < 54) return;
    TotalSize = UInt32At(Bytes, 26);
    Reserved = UInt32At(Bytes, 30);
    // The creation time is copied as the raw bytes of a double, so it can equal the clock's value
    // exactly.
    std::memcpy(&Created, Bytes.data() + 34, 8);
    IndexOffset = UInt32At(Bytes, 42);
    IndexSize = UInt32At(Bytes, 46);
    IndexCompSize = UInt32At(Bytes, 50);
    std::string text = Inflate(IndexOffset, IndexCompSize, IndexSize);
    // Each index line must end with CR LF; a final line without one fails the test and is dropped.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "index line without CR LF";
      if (end == std::string::npos) break;
      IndexLines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }

  std::string Header() const { return Bytes.substr(0, 54); }

  // The content of the zlib stream of compSize bytes at offset, which must inflate to size bytes.
  std::string Inflate(uint32_t offset, uint32_t compSize, uint32_t size) const {
    EXPECT_LE(uint64_t{offset} + compSize, Bytes.size());
    if (uint64_t{offset} + compSize > Bytes.size()) return "";
    std::string out(size + 1, '\0');  // one spare byte shows a stream longer than announced
    uLongf length = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(Bytes.data() + offset), compSize),
              Z_OK);
    // The stream must inflate to exactly the announced size.
    EXPECT_EQ(length, size);
    out.resize(length);
    // Level 9 with a 32 KiB window and memory level 8 starts with this zlib header.
    EXPECT_EQ(Bytes.substr(offset, 2), "\x78\xDA");
    return out;
  }

  // The value of an index line, by name as written.
  std::string Value(const std::string& name) const {
    // Matches the whole name followed by "=", with case counting, and returns the first matching
    // line's value.
    for (const std::string& line : IndexLines)
      if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    ADD_FAILURE() << "no index line " << name;
    return "";
  }

  std::string Entry(const std::string& name) const {
    // An entry's data is found through its three index lines "<name>\offset", "<name>\compsize"
    // and "<name>\size".
    return Inflate(std::stoul(Value(name + "\\offset")), std::stoul(Value(name + "\\compsize")),
                   std::stoul(Value(name + "\\size")));
  }
};

class OvPackageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The global platform is saved whole and restored in TearDown, as its clock pointer is
    // replaced here.
    FSaved = Platform();
    FNative.emplace(std::nullopt);
    Platform().Clock = &FClock;
    FClock.SetNow(Created);
    // Named after the test and cleared first, so a folder left by an earlier run does not
    // interfere.
    FFolder =
        fs::temp_directory_path() /
        ("ovpackage-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override {
    fs::remove_all(FFolder);
    FNative.reset();
    Platform() = FSaved;
  }

  std::string Path(const std::string& name) const { return (FFolder / name).string(); }

  // A creation time down to the millisecond, to find again in the header.
  const TDateTime Created = EncodeDateTime(2026, 12, 8, 14, 5, 9, 38);
  TFakeClock FClock;

 private:
  TPlatform FSaved;
  std::optional<TNativePlatform> FNative;
  fs::path FFolder;
};

// With no entries the index is empty text, yet it is still a zlib stream placed right after the
// header, and that stream ends the file.
TEST_F(OvPackageTest, EmptyPackageIsHeaderAndTheStreamOfAnEmptyIndex) {
  const std::string name = Path("empty.ovz");
  { TOvPackage package(name); }
  TPackageFile file(name);
  // The first 26 bytes are the package's signature.
  EXPECT_EQ(file.Header().substr(0, 26), "\x19OVPACK CONTAINER FORMAT 1");
  EXPECT_EQ(file.TotalSize, file.Bytes.size());
  EXPECT_EQ(file.Reserved, 0u);
  EXPECT_EQ(file.Created, FClock.Now());
  const TDateTimeParts created = DecodeDateTime(file.Created);
  EXPECT_EQ(created.Year, 2026);
  EXPECT_EQ(created.Second, 9);
  EXPECT_EQ(created.MilliSecond, 38);
  EXPECT_EQ(file.IndexOffset, 54u);
  EXPECT_EQ(file.IndexSize, 0u);
  EXPECT_EQ(file.IndexCompSize, file.Bytes.size() - 54);
  EXPECT_TRUE(file.IndexLines.empty());
}

// One file entry starts at 54 and is described by four lines, "-" as version for AddFile, offset,
// size and compressed size, followed by the files line; the entry is named by the source path as
// given.
TEST_F(OvPackageTest, AddFileWritesOneEntryAndFiveIndexLines) {
  const std::string source = Path("session.olog.txt");
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + " of the log\r\n";
  WriteBytes(source, content);
  const std::string name = Path("session.olog.0.ovz");
  { TOvPackage(name).AddFile(source); }

  TPackageFile file(name);
  // With one entry, its data fills the space between the header and the index.
  const uint32_t compSize = file.IndexOffset - 54;
  EXPECT_EQ(file.IndexLines, (std::vector<std::string>{
                                 source + "\\version=-",
                                 source + "\\offset=54",
                                 source + "\\size=" + std::to_string(content.size()),
                                 source + "\\compsize=" + std::to_string(compSize),
                                 "files=" + source,
                             }));
  // The repetitive text must actually compress.
  EXPECT_LT(compSize, content.size());
  EXPECT_EQ(file.Entry(source), content);
  EXPECT_EQ(file.TotalSize, file.Bytes.size());
  EXPECT_EQ(file.IndexOffset + file.IndexCompSize, file.Bytes.size());
}

// Names holding blanks, commas or quotes are quoted in the files line with inner quotes doubled,
// while plain.txt stays bare; an empty stream still makes an entry.
TEST_F(OvPackageTest, EntriesFollowEachOtherAndNamesAreQuotedInTheFilesLine) {
  const std::string name = Path("streams.ovz");
  {
    TOvPackage package(name);
    package.AddStream("first", "C:\\Program Files\\x\\y.txt", "1.0.0.1");
    package.AddStream("", "plain.txt", "-");
    package.AddStream("third", "say \"hi\",now", "");
  }
  TPackageFile file(name);
  EXPECT_EQ(file.Value("files"),
            "\"C:\\Program Files\\x\\y.txt\",plain.txt,\"say \"\"hi\"\",now\"");
  EXPECT_EQ(file.Value("C:\\Program Files\\x\\y.txt\\version"), "1.0.0.1");
  EXPECT_EQ(file.Entry("C:\\Program Files\\x\\y.txt"), "first");
  EXPECT_EQ(file.Entry("plain.txt"), "");
  EXPECT_EQ(file.Entry("say \"hi\",now"), "third");
  // No gaps: each entry starts where the one before ends, and the index follows the last.
  const uint32_t second = std::stoul(file.Value("plain.txt\\offset"));
  const uint32_t third = std::stoul(file.Value("say \"hi\",now\\offset"));
  EXPECT_EQ(second, 54 + std::stoul(file.Value("C:\\Program Files\\x\\y.txt\\compsize")));
  EXPECT_EQ(third, second + std::stoul(file.Value("plain.txt\\compsize")));
  EXPECT_EQ(file.IndexOffset, third + std::stoul(file.Value("say \"hi\",now\\compsize")));
  // An empty version text sets no line: 4 + 4 + 3 entry lines and the files line.
  EXPECT_EQ(file.IndexLines.size(), 12u);
}

// Names match ignoring case: the second add rewrites the first one's four lines where they stood,
// under the newer spelling, so there are still five lines, while the files line lists both
// spellings.
TEST_F(OvPackageTest, SameNameInOtherCaseOverwritesTheIndexValuesInPlace) {
  const std::string name = Path("twice.ovz");
  {
    TOvPackage package(name);
    package.AddStream("older content", "Log.txt", "1");
    package.AddStream("newer", "LOG.TXT", "2");
  }
  TPackageFile file(name);
  ASSERT_EQ(file.IndexLines.size(), 5u);
  EXPECT_EQ(file.IndexLines[0], "LOG.TXT\\version=2");
  EXPECT_EQ(file.IndexLines[4], "files=Log.txt,LOG.TXT");
  EXPECT_EQ(file.Entry("LOG.TXT"), "newer");
  // The first entry's data stays in the file, no longer referenced.
  const uint32_t offset = std::stoul(file.Value("LOG.TXT\\offset"));
  EXPECT_GT(offset, 54u);
  // 13 is the length of "older content", whose stream still lies intact between the header and the
  // newer entry.
  EXPECT_EQ(file.Inflate(54, offset - 54, 13), "older content");
}

// An existing file is truncated: the result is a small package, not a header laid over the old
// 100000 bytes.
TEST_F(OvPackageTest, CreatingOverAnExistingFileReplacesIt) {
  const std::string name = Path("old.ovz");
  WriteBytes(name, std::string(100000, 'x'));
  { TOvPackage package(name); }
  TPackageFile file(name);
  EXPECT_EQ(file.Bytes[0], 25);
  EXPECT_EQ(file.TotalSize, file.Bytes.size());
  EXPECT_LT(file.Bytes.size(), 100u);
}

// The throw from AddFile leaves the package to be finished by its destructor with the entry
// already added.
TEST_F(OvPackageTest, AFailedAddStillFinishesThePackageWithWhatWasSet) {
  const std::string name = Path("partial.ovz");
  {
    TOvPackage package(name);
    package.AddStream("kept", "kept.txt", "-");
    EXPECT_THROW(package.AddFile(Path("missing.txt")), EInOutError);
  }
  TPackageFile file(name);
  EXPECT_EQ(file.Value("files"), "kept.txt");
  EXPECT_EQ(file.Entry("kept.txt"), "kept");
  EXPECT_EQ(file.TotalSize, file.Bytes.size());
}

TEST_F(OvPackageTest, APackageThatCannotBeCreatedThrows) {
  // A missing folder makes the constructor throw EInOutError.
  EXPECT_THROW(TOvPackage(Path("no-such-folder/x.ovz")), EInOutError);
}

// After a failed write the package refuses each later add, even once the disk recovers, and its
// destructor does not complete it, so total size and index offset stay zero.
TEST(OvPackageOnAFailingDisk, TheAddThatMeetsTheFailureRaisesAndThePackageStaysUnfinished) {
  TFakePlatform fakes;
  // The fake disk holds only a /logs/ folder.
  fakes.Files.DefineContents({{"/logs/"}});
  const std::string name = "/logs/full.ovz";
  {
    TOvPackage package(name);
    package.AddStream("kept", "kept.txt", "-");
    // The entry is in the file as soon as the add returns.
    EXPECT_GT(fakes.Files.FileSize(name), 54);
    fakes.Files.FailOn(name, TFakeFsOp::Write);
    EXPECT_THROW(package.AddStream("lost", "lost.txt", "-"), EInOutError);
    // Room again: still refused, as where the next entry would start is not known.
    fakes.Files.ClearFailures();
    EXPECT_THROW(package.AddStream("later", "later.txt", "-"), EInOutError);
  }
  const std::string bytes = fakes.Files.ReadFile(name);
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes.substr(0, 26), "\x19OVPACK CONTAINER FORMAT 1");
  EXPECT_EQ(UInt32At(bytes, 26), 0u) << "total size of an unfinished package";
  EXPECT_EQ(UInt32At(bytes, 42), 0u) << "no index";
}

// A full disk can show only when the file is closed; the finish tells of it, once.
TEST(OvPackageOnAFailingDisk, FinishRaisesWhenTheCloseFailsAndOnlyOnce) {
  TFakePlatform fakes;
  fakes.Files.DefineContents({{"/logs/"}});
  const std::string name = "/logs/late.ovz";
  TOvPackage package(name);
  package.AddStream("kept", "kept.txt", "-");
  // Only the close fails, so the finish sees the error at its last step.
  fakes.Files.FailOn(name, TFakeFsOp::Close);
  EXPECT_THROW(package.Finish(), EInOutError);
  fakes.Files.ClearFailures();
  // After a failed finish the file is no longer held, so a second Finish throws too.
  EXPECT_THROW(package.Finish(), EInOutError) << "the file is given up after a failed finish";
}

// A direct Finish writes the total size into the header, as going out of scope does.
TEST(OvPackageOnAFailingDisk, ASoundFinishWritesTheWholePackage) {
  TFakePlatform fakes;
  fakes.Files.DefineContents({{"/logs/"}});
  const std::string name = "/logs/ok.ovz";
  TOvPackage package(name);
  package.AddStream("kept", "kept.txt", "-");
  package.Finish();
  const std::string bytes = fakes.Files.ReadFile(name);
  EXPECT_EQ(UInt32At(bytes, 26), bytes.size());
}

}  // namespace
