#include "common/recorderDetect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NativeBackend.h"
#include "platform/Exception.h"
#include "platform/fake/FakeDrives.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t CardCapacity = 1023410176;

// Drives whose roots are real folders of a temporary folder, and a real signature file.
class RecorderDetectTest : public ::testing::Test {
 protected:
  fs::path Dir;
  std::string SignatureFile;
  TNativeFileSystem Files;
  TFakeDrives Drives;
  // Each write of the signature file gets a later time than the one before.
  int Writes = 0;

  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("detect_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    SignatureFile = (Dir / "recorders.sign").string();
  }
  void TearDown() override { fs::remove_all(Dir); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Times counted in steps of ten seconds from one fixed point an hour ago.
  const fs::file_time_type Base = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(1));
  void SetTime(const fs::path& path, int step) {
    fs::last_write_time(path, Base + std::chrono::seconds(10 * step));
  }
  void WriteSignatures(const std::string& text) {
    Write(SignatureFile, text);
    SetTime(SignatureFile, ++Writes);
  }
  // A removable drive at letter whose root holds the folders (paths with "/").
  fs::path AddDrive(char letter, std::optional<uint64_t> capacity,
                    const std::vector<std::string>& folders, bool removable = true) {
    fs::path root = Dir / (std::string("drive_") + letter);
    fs::create_directories(root);
    for (const std::string& folder : folders) fs::create_directories(root / folder);
    Drives.Drives[letter] = TFakeDrive{root.string() + "/", removable, capacity};
    return root;
  }
};

struct TMatchCase {
  const char* Line;
  uint64_t Capacity;
  std::vector<std::string> Folders;
  std::vector<std::string> Files;
  const char* Model;  // empty: no match
};

void PrintTo(const TMatchCase& c, std::ostream* out) {
  *out << "[" << c.Line << "] against " << c.Capacity << " bytes, folders "
       << ::testing::PrintToString(c.Folders) << ", files " << ::testing::PrintToString(c.Files)
       << ": " << (*c.Model ? c.Model : "no match");
}

class RecorderMatchTest : public RecorderDetectTest,
                          public ::testing::WithParamInterface<TMatchCase> {};

TEST_P(RecorderMatchTest, MatchesDriveAgainstSignatureLine) {
  const TMatchCase& c = GetParam();
  fs::path root = AddDrive('E', c.Capacity, c.Folders);
  for (const std::string& file : c.Files) Write(root / file, "x");
  WriteSignatures(std::string(c.Line) + "\r\n");
  TRecorderDetect detect(Files, Drives, SignatureFile);

  std::string model = "stale";
  EXPECT_EQ(detect.MatchDrive('E', model), *c.Model != '\0');
  EXPECT_EQ(model, c.Model);
  EXPECT_EQ(detect.Recorders.Text(), *c.Model ? "E=" + std::string(c.Model) + "\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecorderMatchTest,
    ::testing::Values(
        // Exact capacity with both folders; one byte off either way, or one folder missing.
        TMatchCase{
            "Card,1023410176,\"DICT,DICT\\INBOX\"", CardCapacity, {"DICT/INBOX"}, {}, "Card"},
        TMatchCase{
            "Card,1023410176,\"DICT,DICT\\INBOX\"", CardCapacity - 1, {"DICT/INBOX"}, {}, ""},
        TMatchCase{
            "Card,1023410176,\"DICT,DICT\\INBOX\"", CardCapacity + 1, {"DICT/INBOX"}, {}, ""},
        TMatchCase{"Card,1023410176,\"DICT,DICT\\INBOX\"", CardCapacity, {"DICT"}, {}, ""},
        // Capacity is compared as text.
        TMatchCase{"Card,01023410176,DICT", CardCapacity, {"DICT"}, {}, ""},
        // "ANY" exactly; "any" is a number that never matches.
        TMatchCase{"\"Model One\",ANY,\"FOLDER_A,FOLDER_B\"",
                   7,
                   {"FOLDER_A", "FOLDER_B"},
                   {},
                   "Model One"},
        TMatchCase{"Lower,any,VOICE", 7, {"VOICE"}, {}, ""},
        // A file of the folder's name does not count.
        TMatchCase{"Pocket,ANY,VOICE", 7, {}, {"VOICE"}, ""},
        // Fewer than three items, or no path in the third.
        TMatchCase{"Pocket,ANY", 7, {"VOICE"}, {}, ""},
        TMatchCase{"Pocket,ANY,\"\"", 7, {"VOICE"}, {}, ""}, TMatchCase{"", 7, {"VOICE"}, {}, ""},
        // Quoting: doubled quotes, blanks around items, items beyond the third ignored.
        TMatchCase{
            "\"Say \"\"Hi\"\"\" , ANY , VOICE , extra, \"more\"", 7, {"VOICE"}, {}, "Say \"Hi\""},
        // A blank ends an unquoted item, so the capacity moves to the third position.
        TMatchCase{"Two Words,ANY,VOICE", 7, {"VOICE"}, {}, ""},
        // An unterminated quote swallows the rest of the line: one item only.
        TMatchCase{"\"Open,ANY,VOICE", 7, {"VOICE"}, {}, ""},
        TMatchCase{"Open\",ANY,VOICE", 7, {"VOICE"}, {}, "Open\""}));

TEST_F(RecorderDetectTest, FirstMatchingLineDecidesTheModel) {
  AddDrive('E', CardCapacity, {"VOICE", "DICT"});
  WriteSignatures(
      "Nope,ANY,MISSING\r\nFirst,1023410176,VOICE\nSecond,ANY,\"VOICE,DICT\"\rThird,ANY,DICT\r\n");
  TRecorderDetect detect(Files, Drives, SignatureFile);
  ASSERT_EQ(detect.Signatures.Count(), 4);
  EXPECT_EQ(detect.Recorders.Values("E"), "First");
}

TEST_F(RecorderDetectTest, ScansRemovableDrivesDToZOnly) {
  WriteSignatures("Pocket,ANY,VOICE\r\n");
  AddDrive('C', 7, {"VOICE"});
  AddDrive('F', 7, {"VOICE"}, /*removable=*/false);
  AddDrive('H', std::nullopt, {"VOICE"});  // no medium
  AddDrive('Z', 7, {"VOICE"});
  AddDrive('D', 7, {"VOICE"});
  TRecorderDetect detect(Files, Drives, SignatureFile);
  EXPECT_EQ(detect.Recorders.Text(), "D=Pocket\r\nZ=Pocket\r\n");

  std::string model;
  EXPECT_FALSE(detect.MatchDrive('F', model));
  EXPECT_FALSE(detect.MatchDrive('H', model));
  EXPECT_TRUE(detect.MatchDrive('z', model));
  EXPECT_EQ(model, "Pocket");
  EXPECT_FALSE(detect.MatchDrive('1', model));
}

TEST_F(RecorderDetectTest, RefreshReportsEachChangeOnce) {
  WriteSignatures("\"Model A\",ANY,VOICE\r\n\"Model G\",ANY,DICT\r\n");
  TRecorderDetect detect(Files, Drives, SignatureFile);
  EXPECT_EQ(detect.Recorders.Count(), 0);
  EXPECT_FALSE(detect.Refresh());

  AddDrive('G', 7, {"DICT"});
  AddDrive('E', 7, {"VOICE"});
  EXPECT_TRUE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Text(), "E=Model A\r\nG=Model G\r\n");
  EXPECT_EQ(detect.Recorders.CommaText(), "\"E=Model A\",\"G=Model G\"");
  EXPECT_FALSE(detect.Refresh());

  Drives.Drives.erase('E');
  EXPECT_TRUE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Text(), "G=Model G\r\n");
  EXPECT_FALSE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Text(), "G=Model G\r\n");

  // Another model on the same letter is a change too.
  fs::create_directories(Dir / "drive_G" / "VOICE");
  EXPECT_TRUE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Values("G"), "Model A");
}

TEST_F(RecorderDetectTest, ReloadsSignaturesOnlyWhenTheFileIsNewer) {
  AddDrive('E', 7, {"VOICE"});
  WriteSignatures("Old,ANY,VOICE\r\n");
  TRecorderDetect detect(Files, Drives, SignatureFile);
  const TDateTime firstTime = detect.SignatureTime;
  EXPECT_GT(firstTime, 0);
  EXPECT_EQ(detect.Recorders.Values("E"), "Old");

  // New lines under the same time are not read.
  Write(SignatureFile, "New,ANY,VOICE\r\n");
  SetTime(SignatureFile, Writes);
  EXPECT_FALSE(detect.Refresh());
  EXPECT_EQ(detect.Signatures.Text(), "Old,ANY,VOICE\r\n");
  EXPECT_EQ(detect.SignatureTime, firstTime);

  // Nor under an older one.
  SetTime(SignatureFile, Writes - 1);
  EXPECT_FALSE(detect.Refresh());
  EXPECT_EQ(detect.Signatures.Text(), "Old,ANY,VOICE\r\n");

  SetTime(SignatureFile, ++Writes);
  EXPECT_TRUE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Values("E"), "New");
  EXPECT_GT(detect.SignatureTime, firstTime);

  // A file removed later: the lines loaded before stay in use.
  fs::remove(SignatureFile);
  EXPECT_FALSE(detect.Refresh());
  EXPECT_EQ(detect.Signatures.Text(), "New,ANY,VOICE\r\n");
  EXPECT_EQ(detect.Recorders.Values("E"), "New");
}

TEST_F(RecorderDetectTest, UnreadableSignatureFileFailsTheScanUntilItIsReadable) {
  AddDrive('E', 7, {"VOICE"});
  WriteSignatures("Old,ANY,VOICE\r\n");
  TRecorderDetect detect(Files, Drives, SignatureFile);
  const TDateTime firstTime = detect.SignatureTime;

  // A folder in the file's place has a newer time but cannot be read as a file.
  fs::remove(SignatureFile);
  fs::create_directory(SignatureFile);
  // Windows' runtime cannot set a folder's time; a folder made now is newer than every step.
  std::error_code ignored;
  fs::last_write_time(SignatureFile, Base + std::chrono::seconds(10 * ++Writes), ignored);
  EXPECT_THROW(detect.Refresh(), EInOutError);
  EXPECT_EQ(detect.SignatureTime, firstTime);
  EXPECT_EQ(detect.Recorders.Values("E"), "Old");

  fs::remove(SignatureFile);
  WriteSignatures("New,ANY,VOICE\r\n");
  EXPECT_TRUE(detect.Refresh());
  EXPECT_EQ(detect.Recorders.Values("E"), "New");
}

TEST_F(RecorderDetectTest, MissingSignatureFileFailsCreation) {
  const std::string missing = (Dir / "nowhere" / "recorders.sign").string();
  try {
    TRecorderDetect detect(Files, Drives, missing);
    FAIL() << "created without a signature file";
  } catch (const EAssertionFailed& e) {
    const std::string expected = "TRecorderDetect - signature file " + missing + " does not exist";
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    EXPECT_NE(e.Message().find("common\\recorderDetect"), std::string::npos);
    EXPECT_NE(e.Message().find("77"), std::string::npos);
  }
}

// The bytes of text in UTF-16 after its byte order mark.
std::string Utf16WithMark(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (char16_t unit : u"\uFEFF" + text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST_F(RecorderDetectTest, SignatureFilesInOtherEncodingsNameTheirModels) {
  struct TCase {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Lines;  // native text (this file's literals are native text)
  };
  const std::string nul(1, '\0');
  for (const TCase& c : {
           TCase{"utf-8 mark",
                 "\xEF\xBB\xBF"
                 "First,ANY,VOICE\r\nSecond,ANY,VOICE\r\n",
                 {"First,ANY,VOICE", "Second,ANY,VOICE"}},
           TCase{"utf-16 little-endian",
                 Utf16WithMark(u"Caf\u00E9,ANY,VOICE\r\nSecond,ANY,VOICE", false),
                 {"Café,ANY,VOICE", "Second,ANY,VOICE"}},
           TCase{"utf-16 big-endian",
                 Utf16WithMark(u"Caf\u00E9,ANY,VOICE\nSecond,ANY,VOICE\r", true),
                 {"Café,ANY,VOICE", "Second,ANY,VOICE"}},
           // Unreadable lines are left out and the lines after them count.
           TCase{"nul", "Bad" + nul + ",ANY,VOICE\r\nFirst,ANY,VOICE\r\n", {"First,ANY,VOICE"}},
           TCase{"nul after a mark",
                 "\xEF\xBB\xBF"
                 "A" +
                     nul + "\nFirst,ANY,VOICE",
                 {"First,ANY,VOICE"}},
           TCase{"bad utf-8 after its mark",
                 "\xEF\xBB\xBF"
                 "Bad\xC3,ANY,VOICE\rFirst,ANY,VOICE",
                 {"First,ANY,VOICE"}},
           TCase{"unpaired surrogate",
                 Utf16WithMark(u"Bad\xDC00,ANY,VOICE\r\nFirst,ANY,VOICE\r\nLast", false),
                 {"First,ANY,VOICE", "Last"}},
           TCase{"odd trailing byte",
                 Utf16WithMark(u"First,ANY,VOICE\r\n", false) + "x",
                 {"First,ANY,VOICE"}},
       }) {
    SCOPED_TRACE(c.What);
    Drives.Drives.clear();
    AddDrive('E', 7, {"VOICE"});
    WriteSignatures(c.Bytes);
    TRecorderDetect detect(Files, Drives, SignatureFile);
    EXPECT_EQ(detect.Signatures.Lines, c.Lines);
    EXPECT_EQ(detect.Recorders.Values("E"), c.Lines[0].substr(0, c.Lines[0].find(',')));
  }
}

}  // namespace
