/*
 * Exercises the OvLib helpers: date stamps, colour darkening against the fake desktop's colours,
 * launch length limits, the program folder, recursive listing by mask on fake and real file
 * systems, replacement, folder normalising, Windows-style masks, path splitting and ASCII case
 * mapping. Tables are written with "/" and passed through P, so the same expectations hold
 * whatever the native separator is.
 */
#include "lib/OvLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/OvNativeText.h"
#include "platform/Platform.h"
#include "platform/fake/FakePlatform.h"

namespace {

// A path written with "/" in the native separator, so the tables hold on every platform.
std::string P(std::string path) {
  // For example, "/q/a.wav" becomes "\q\a.wav" where PathDelim is a backslash, and stays as it is
  // where PathDelim is "/".
  std::replace(path.begin(), path.end(), '/', PathDelim);
  return path;
}

using TPaths = std::vector<std::string>;

class OvLibFake : public testing::Test {
 protected:
  TFakePlatform Fake;
};

TEST(DateTimeStamp, WritesYearMonthDayHourMinuteSecondWithoutSeparators) {
  // Milliseconds are dropped, never rounded, and a TDateTime of 0 gives the epoch stamp shown.
  const std::pair<TDateTime, std::string> cases[] = {
      {EncodeDateTime(2026, 12, 8, 0, 54, 56), "20261208005456"},
      {EncodeDateTime(2027, 1, 1, 0, 0, 1), "20270101000001"},
      {EncodeDateTime(1999, 12, 31, 23, 59, 59), "19991231235959"},
      {EncodeDateTime(2026, 12, 8, 23, 59, 59, 999), "20261208235959"},  // never rounded up
      {EncodeDateTime(2028, 2, 29, 9, 5, 7), "20280229090507"},
      {0, "18991230000000"},
  };
  for (const auto& [time, stamp] : cases) EXPECT_EQ(DateTimeStamp(time), stamp);
}

// Red goes in the low byte, then green, then blue: Rgb(0xD0, 0xE0, 0xF0) is 0xF0E0D0.
constexpr TColor Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r + g * 256 + b * 65536;
}

TEST_F(OvLibFake, DarkenColorLowersEachChannelAndResolvesSystemColours) {
  Fake.System.Facts.SystemColors[5] = Rgb(0xD0, 0xE0, 0xF0);
  // Each channel moves down by Amount and is clamped to 0..255, so a negative amount brightens
  // (200 + 100 clamps to 255). A high-bit value names a system colour role: role 5 resolves to
  // 0xD0, 0xE0, 0xF0, and 0xD0 - 100 gives 0x6C. Role 6 was never set and comes out black.
  const struct {
    TColor Colour;
    int Amount;
    TColor Darker;
  } cases[] = {
      {Rgb(255, 255, 255), 100, Rgb(155, 155, 155)},
      {Rgb(20, 200, 90), 25, Rgb(0, 175, 65)},
      {Rgb(1, 2, 3), 0, Rgb(1, 2, 3)},
      {Rgb(0, 0, 0), 150, Rgb(0, 0, 0)},
      {Rgb(150, 151, 149), 150, Rgb(0, 1, 0)},
      {0x80000005, 100, Rgb(0x6C, 0x7C, 0x8C)},  // a system colour role
      {0x80000006, 25, Rgb(0, 0, 0)},            // a role the desktop does not list
      {Rgb(200, 10, 255), -100, Rgb(255, 110, 255)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DarkenColor(Fake.System, c.Colour, c.Amount), c.Darker) << c.Colour;
}

TEST_F(OvLibFake, ShellOpenStartsTheProgramAndRefusesOverlongTexts) {
  // Overlong texts launch nothing and raise no error: a 511-byte program with 1023 bytes of
  // parameters is accepted, while 512 or 1024 bytes are dropped.
  ShellOpen(Fake.Launcher, "/opt/dockrelay/svcupdate", "dalwendockrelay3 QuillonDockRelay");
  ShellOpen(Fake.Launcher, std::string(511, 'f'), std::string(1023, 'p'));
  ShellOpen(Fake.Launcher, std::string(512, 'f'), "");
  ShellOpen(Fake.Launcher, "file", std::string(1024, 'p'));
  EXPECT_EQ(
      Fake.Launcher.Launches(),
      (std::vector<TFakeLaunch>{{"/opt/dockrelay/svcupdate", "dalwendockrelay3 QuillonDockRelay"},
                                {std::string(511, 'f'), std::string(1023, 'p')}}));
}

TEST_F(OvLibFake, ProgramFolderIsTheFolderOfTheExecutable) {
  Fake.System.Facts.ExePath = P("/opt/dock relay/dockrelay");
  // The folder keeps its trailing separator and the space in its name.
  EXPECT_EQ(ProgramFolder(), P("/opt/dock relay/"));
}

TEST_F(OvLibFake, ListFolderFilesDescendsIntoMatchingFoldersInFileSystemOrder) {
  Fake.Files.DefineContents({{"/q/a.wav", "1"},
                             {"/q/s/b.wav", "2"},
                             {"/q/s/deep/c.ds2", "3"},
                             {"/q/VOICE/D.DSS", "4"},
                             {"/q/notes.txt", "5"},
                             {"/q/x.wav/inner.txt", "6"},
                             {"/q/empty/", ""}});
  // Masks apply to folder names as well as file names, and an entered folder's files appear where
  // it sits in the file system's order. "/q/" leaves an empty mask and lists nothing, and the
  // empty folder adds nothing.
  const std::pair<std::string, TPaths> cases[] = {
      {"/q/*.*",
       {"/q/a.wav", "/q/s/b.wav", "/q/s/deep/c.ds2", "/q/VOICE/D.DSS", "/q/notes.txt",
        "/q/x.wav/inner.txt"}},
      // A subfolder is entered when its own name matches, and then lists all its files.
      {"/q/*.WAV", {"/q/a.wav", "/q/x.wav/inner.txt"}},
      {"/q/s/*", {"/q/s/b.wav", "/q/s/deep/c.ds2"}},
      {"/q/a.wav", {"/q/a.wav"}},
      {"/q/", {}},
      {"/q/*.mp3", {}},
      {"/missing/*.*", {}},
  };
  for (const auto& [mask, files] : cases) {
    TStringList list;
    // Results are appended, so this first entry must remain.
    list.Add("kept");
    ListFolderFiles(P(mask), list);
    TPaths expected{"kept"};
    for (const std::string& file : files) expected.push_back(P(file));
    EXPECT_EQ(list.Lines, expected) << mask;
  }
}

TEST_F(OvLibFake, ListFolderFilesOnAGivenFileSystemLeavesTheProcessOneAlone) {
  TFakeFileSystem given;
  given.DefineContents({{"/q/a.wav", "1"}, {"/q/s/b.wav", "2"}});
  Fake.Files.DefineContents({{"/q/c.wav", "3"}});
  TStringList list;
  // Only the given file system is read; /q/c.wav of the process-wide fake never appears.
  ListFolderFiles(given, P("/q/*.*"), list);
  EXPECT_EQ(list.Lines, (TPaths{P("/q/a.wav"), P("/q/s/b.wav")}));
}

TEST(ListFolderFiles, ListsRealFilesOfATemporaryFolder) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) /
                                     ("OvLibTest-" + std::to_string(std::random_device()()));
  std::filesystem::remove_all(root);
  for (const char* folder : {"VOICE", "s/deep", "x.wav", "empty"})
    std::filesystem::create_directories(root / folder);
  for (const char* file : {"a.wav", "B.WAV", "notes.txt", "VOICE/v1.dss", "s/b.wav", "s/deep/c.ds2",
                           "x.wav/inner.txt"})
    std::ofstream(root / file) << "audio";
  TNativePlatform native(std::nullopt);
  const std::string folder = root.string() + PathDelim;

  TStringList all, wav;
  ListFolderFiles(folder + "*.*", all);
  ListFolderFiles(folder + "*.wav", wav);
  // The real listing order is not fixed, so both lists are sorted; byte order puts upper-case
  // names first.
  std::sort(all.Lines.begin(), all.Lines.end());
  std::sort(wav.Lines.begin(), wav.Lines.end());
  const auto full = [&](TPaths names) {
    for (std::string& name : names) name = folder + P(name);
    return names;
  };
  EXPECT_EQ(all.Lines, full({"B.WAV", "VOICE/v1.dss", "a.wav", "notes.txt", "s/b.wav",
                             "s/deep/c.ds2", "x.wav/inner.txt"}));
  // "B.WAV" matches "*.wav" regardless of case, and inner.txt comes in through the matching folder
  // x.wav.
  EXPECT_EQ(wav.Lines, full({"B.WAV", "a.wav", "x.wav/inner.txt"}));
  std::filesystem::remove_all(root);
}

struct TReplaceCase {
  std::string Text, Find, Repl, Result;
};

TEST(ReplaceAll, ReplacesNonOverlappingOccurrencesWithoutRescanning) {
  // After a replacement the scan resumes past it, so "aaaa" with "aa" to "a" gives "aa", not "a",
  // and "ab" with "b" to "bb" ends after one step. An empty find leaves the text alone, and
  // matching is case-sensitive.
  const TReplaceCase cases[] = {
      {"aaaa", "aa", "a", "aa"},  {"aaa", "aa", "a", "aa"},  {"ab", "b", "bb", "abb"},
      {"xax", "a", "aa", "xaax"}, {"a.b.c", ".", "", "abc"}, {"{0A1B}", "{", "", "0A1B}"},
      {"abc", "abc", "", ""},     {"abc", "", "x", "abc"},   {"", "a", "b", ""},
      {"", "", "", ""},           {"Abc", "a", "x", "Abc"},  {"short", "longer text", "x", "short"},
  };
  for (const TReplaceCase& c : cases)
    EXPECT_EQ(ReplaceAll(c.Text, c.Find, c.Repl), c.Result) << c.Text << " " << c.Find;
}

TEST(NormalizeFolder, KeepsTheFirstTwoCharactersAndEnsuresOneTrailingSeparator) {
  // The first two characters are kept as they are, so "//server" keeps its leading pair; later
  // doubled separators collapse, and an empty path becomes a lone separator.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "a/"},
      {"C:", "C:/"},
      {"D:/out/", "D:/out/"},
      {"C:/data//queue", "C:/data/queue/"},
      {"//server/share", "//server/share/"},
      {"//", "//"},
      {"/a///b", "/a//b/"},  // one pass: a run of three becomes two
      {"/a//", "/a/"},
      {"/data/Ré á", "/data/Ré á/"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(NormalizeFolder(P(path)), P(normal)) << path;
}

struct TMaskCase {
  std::string Name, Mask;
  bool Matches;
};

TEST(MatchesMask, KeepsTheWindowsMeaningOfMasks) {
  // Case is ignored; "*.*" also matches names without a dot, and "readme.*" matches a bare
  // "readme"; "*" spans separators; "?" takes exactly one byte; an empty mask matches only an
  // empty name.
  const TMaskCase cases[] = {
      {"a.wav", "*.wav", true},
      {"A.WAV", "*.wav", true},
      {"a.Wav", "*.WAV", true},
      {"a.wavx", "*.wav", false},
      {"wav", "*.wav", false},
      {"err_1.overror", "*.overror", true},
      {"VOICE", "*.*", true},
      {"x.y.z", "*.*", true},
      {".hidden", "*.*", true},
      {"readme", "readme.*", true},
      {"readme.txt", "readme.*", true},
      {"readmex", "readme.*", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"a", "?", true},
      {"ab", "?", false},
      {"abc", "*", true},
      {"a/b", "*", true},
      {"abc", "a*b*c", true},
      {"abcbd", "a*b?", true},
      {"abcbdx", "a*b?", false},
      {"abc", "", false},
      {"", "", true},
      // "?" is one byte of native text: "é" is two in UTF-8, one in Windows-1252.
      {"Ré.wav", "r?.wav", NativeText == TNativeText::SingleByte},
      {"Ré.wav", "R*.WAV", true},
  };
  for (const TMaskCase& c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " " << c.Mask;
}

TEST(MatchesMask, BacktracksWithoutExponentialCost) {
  // A recursive matcher tries every way to split the name among the stars and never finishes.
  const std::string name(300, 'a');
  // 300 letters against twelve stars: the first name lacks the final "b" and must fail, the second
  // must match, and both must return rather than hang.
  EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

struct TPathCase {
  std::string Path, Folder, Name, Ext;
};

TEST(ExtractFile, SplitsPathsAtTheLastSeparator) {
  // The folder keeps its trailing separator. The extension starts at the name's last dot only, so
  // a dot in the folder ("dir.d/name") gives none, ".hidden" is all extension, and "name." yields
  // ".".
  const TPathCase cases[] = {
      {"", "", "", ""},
      {"/", "/", "", ""},
      {"/q/a.wav", "/q/", "a.wav", ".wav"},
      {"a.wav", "", "a.wav", ".wav"},
      {"name", "", "name", ""},
      {"dir.d/name", "dir.d/", "name", ""},
      {"dir/", "dir/", "", ""},
      {"/q/x.tar.gz", "/q/", "x.tar.gz", ".gz"},
      {"/q/.hidden", "/q/", ".hidden", ".hidden"},
      {"/q/name.", "/q/", "name.", "."},
      {"/q/a=b.txt", "/q/", "a=b.txt", ".txt"},
  };
  for (const TPathCase& c : cases) {
    EXPECT_EQ(ExtractFilePath(P(c.Path)), P(c.Folder)) << c.Path;
    EXPECT_EQ(ExtractFileName(P(c.Path)), c.Name) << c.Path;
    EXPECT_EQ(ExtractFileExt(P(c.Path)), c.Ext) << c.Path;
  }
}

TEST(ExtractFile, ADrivesColonEndsTheFolderWhereDrivesExist) {
  // These literals use the backslash directly, since only platforms with drives run them; the
  // colon ends the folder even with no separator after it.
  if (std::string(DriveDelim).empty()) GTEST_SKIP() << "no drives in this platform's paths";
  EXPECT_EQ(ExtractFilePath("C:REC1.DSS"), "C:");
  EXPECT_EQ(ExtractFileName("C:REC1.DSS"), "REC1.DSS");
  EXPECT_EQ(ExtractFileExt("C:REC1"), "");
  EXPECT_EQ(ExtractFilePath("E:\\VOICE\\A.DSS"), "E:\\VOICE\\");
  EXPECT_EQ(ExtractFileName("E:"), "");
}

TEST(AsciiCase, MapsOnlyTheAsciiLetters) {
  // Only A to Z and a to z change; neighbouring bytes such as "@", "[", "`" and "{" stay, as do
  // bytes above 0x7F. SameTextAscii needs equal lengths, and "@" and "`" are not equal, since
  // neither is a letter.
  EXPECT_EQ(LowerCaseAscii("DOCKRELAY.EXE"), "dockrelay.exe");
  EXPECT_EQ(UpperCaseAscii("dockrelay-3.exe"), "DOCKRELAY-3.EXE");
  EXPECT_EQ(LowerCaseAscii("ÁB\xC9@[`{"), "Áb\xC9@[`{");
  EXPECT_EQ(UpperCaseAscii("áb\xE9@[`{"), "áB\xE9@[`{");
  EXPECT_EQ(LowerCaseAscii(""), "");
  EXPECT_TRUE(SameTextAscii("Location", "LOCATION"));
  EXPECT_TRUE(SameTextAscii("", ""));
  EXPECT_FALSE(SameTextAscii("abc", "abd"));
  EXPECT_FALSE(SameTextAscii("a", "ab"));
  EXPECT_FALSE(SameTextAscii("á", "Á"));
  EXPECT_FALSE(SameTextAscii("@", "`"));
}

}  // namespace
