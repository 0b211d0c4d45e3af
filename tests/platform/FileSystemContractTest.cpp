// One table of file-system cases run against the build's own backend (in a temporary folder) and
// the fake, so the fake that the unit tests rely on cannot drift from the real thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/OvLib.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFileSystem.h"
#include "tests/platform/ContractBackends.h"

namespace {

// A fake backend: a TFakeFileSystem rooted at a fixed folder and driven by its own fake clock.
class TFakeFsBackend : public TFsBackend {
 public:
  TFakeFsBackend() {
    Root = "/tmp/fscontract/";
    // Root has to exist before the cases build their tree in it.
    FFiles.ForceDirectories(Root);
  }
  IFileSystem& Files() override { return FFiles; }
  IClock& Clock() override { return FClock; }
  // The fake takes file and folder links alike, so it ignores folder and returns true. The links
  // test is therefore never skipped for it.
  bool MakeLink(const std::string& link, const std::string& target, bool /*folder*/) override {
    FFiles.DefineLink(link, target);
    return true;
  }

 private:
  TFakeClock FClock;
  // Declared after FClock, so the clock is constructed before the file system that is given its
  // address.
  TFakeFileSystem FFiles{&FClock};
};

// Any name other than NativeBackendName gets the fake; this is how "Fake" in the instantiations
// selects it.
std::unique_ptr<TFsBackend> MakeBackend(const std::string& name) {
  if (name == NativeBackendName) return MakeNativeFsBackend();
  return std::make_unique<TFakeFsBackend>();
}

// Every case starts from this tree: a.txt "hello", sub/b.bin (3 bytes, one of them NUL), empty/.
const std::string BinaryContent(
    "1\0"
    "2",
    3);

// A named case. Run gets the file system, the root with its trailing separator, and the backend's
// clock.
struct TFsCase {
  const char* Name;
  void (*Run)(IFileSystem& fs, const std::string& root, IClock& clock);
};

// Listing order differs between backends, so entries are reduced to name and folder flag and
// sorted before comparing.
std::vector<std::pair<std::string, bool>> Sorted(const std::vector<TDirEntry>& entries) {
  std::vector<std::pair<std::string, bool>> result;
  for (const TDirEntry& entry : entries) result.emplace_back(entry.Name, entry.IsDirectory);
  std::sort(result.begin(), result.end());
  return result;
}

// Content long enough to cross the copy's buffer boundaries, with every byte value.
std::string LargeContent() {
  // An odd size, so the last buffer of any power-of-two size is only partly filled.
  std::string data(600001, '\0');
  // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern, so blocks at
  // different offsets differ and a misplaced block shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

// Each case runs against a.txt, sub/b.bin and empty/, built afresh by the test body.
const TFsCase FsCases[] = {
    {"CopyKeepsTheLastWriteTime",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       const TDateTime dictated = EncodeDateTime(2021, 3, 2, 10, 30, 15);
       ASSERT_TRUE(fs.SetLastWriteTime(root + "sub/b.bin", dictated));
       ASSERT_TRUE(fs.CopyFile(root + "sub/b.bin", root + "copy.bin"));
       const std::optional<TDateTime> copied = fs.LastWriteTime(root + "copy.bin");
       ASSERT_TRUE(copied);
       // The copy must carry the time set on the source, not the time of copying, to within
       // OneMinute / 120.
       EXPECT_NEAR(*copied, dictated, OneMinute / 120);
     }},
    {"ExistenceTellsFilesFromFolders",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_TRUE(fs.FileExists(root + "a.txt"));
       EXPECT_FALSE(fs.FileExists(root + "sub"));
       EXPECT_FALSE(fs.FileExists(root + "missing"));
       // A path through a file names nothing, so it is neither a file nor a folder.
       EXPECT_FALSE(fs.FileExists(root + "a.txt/x"));
       EXPECT_TRUE(fs.DirectoryExists(root + "sub"));
       // A trailing separator is accepted for folders.
       EXPECT_TRUE(fs.DirectoryExists(root + "sub/"));
       EXPECT_FALSE(fs.DirectoryExists(root + "a.txt"));
       EXPECT_FALSE(fs.DirectoryExists(root + "missing"));
     }},
    {"SizeOnlyForExistingFiles",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_EQ(fs.FileSize(root + "a.txt"), 5);
       EXPECT_EQ(fs.FileSize(root + "sub/b.bin"), 3);
       // An empty file has size 0, which differs from nullopt, the answer for missing paths and
       // for folders.
       fs.WriteFile(root + "zero", "");
       EXPECT_EQ(fs.FileSize(root + "zero"), 0);
       EXPECT_EQ(fs.FileSize(root + "missing"), std::nullopt);
       EXPECT_EQ(fs.FileSize(root + "sub"), std::nullopt);
     }},
    {"LastWriteTimeIsLocalTimeOfTheWrite",
     [](IFileSystem& fs, const std::string& root, IClock& clock) {
       fs.WriteFile(root + "new.txt", "x");
       const std::optional<TDateTime> written = fs.LastWriteTime(root + "new.txt");
       ASSERT_TRUE(written);
       // The time follows the backend's clock. It is compared loosely because the write and Now
       // are read at different moments.
       EXPECT_NEAR(*written, clock.Now(), OneMinute);
       EXPECT_EQ(fs.LastWriteTime(root + "missing"), std::nullopt);
     }},
    {"ListFolderGivesEachEntryOnceWithoutDots",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       using TList = std::vector<std::pair<std::string, bool>>;
       EXPECT_EQ(Sorted(fs.ListFolder(root)),
                 (TList{{"a.txt", false}, {"empty", true}, {"sub", true}}));
       EXPECT_EQ(Sorted(fs.ListFolder(root + "sub/")), (TList{{"b.bin", false}}));
       // An empty folder, a missing path and a file all list as empty rather than throwing.
       EXPECT_TRUE(fs.ListFolder(root + "empty").empty());
       EXPECT_TRUE(fs.ListFolder(root + "missing").empty());
       EXPECT_TRUE(fs.ListFolder(root + "a.txt").empty());
     }},
    {"ForceDirectoriesMakesEveryMissingLevel",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_TRUE(fs.ForceDirectories(root + "x/y/z"));
       EXPECT_TRUE(fs.DirectoryExists(root + "x/y/z"));
       // Asking again for folders that exist succeeds, with or without a trailing separator, and
       // leaves their content.
       EXPECT_TRUE(fs.ForceDirectories(root + "x/y/z/"));
       EXPECT_TRUE(fs.ForceDirectories(root + "sub"));
       EXPECT_TRUE(fs.FileExists(root + "sub/b.bin"));
     }},
    {"ForceDirectoriesFailsThroughAFile",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // An existing file where a folder is wanted fails, and so does the empty path; the file is
       // not replaced.
       EXPECT_FALSE(fs.ForceDirectories(root + "a.txt/x"));
       EXPECT_FALSE(fs.ForceDirectories(root + "a.txt"));
       EXPECT_FALSE(fs.ForceDirectories(""));
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello");
     }},
    {"ReadFileHeadStopsAtTheBound",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_EQ(fs.ReadFileHead(root + "a.txt", 3), "hel");
       // A bound of 0 reads nothing, and a bound past the end reads the whole file.
       EXPECT_EQ(fs.ReadFileHead(root + "a.txt", 0), "");
       EXPECT_EQ(fs.ReadFileHead(root + "a.txt", 100), "hello");
       EXPECT_EQ(fs.ReadFileHead(root + "sub/b.bin", 2), BinaryContent.substr(0, 2));
       // Past the read buffer's size: the bound still holds exactly.
       fs.WriteFile(root + "big.bin", LargeContent());
       // The head is compared with the same prefix of the generated content, so a chunk read twice
       // or skipped shows.
       EXPECT_EQ(fs.ReadFileHead(root + "big.bin", 70000), LargeContent().substr(0, 70000));
       // A missing file and a folder throw rather than returning an empty head.
       EXPECT_THROW(fs.ReadFileHead(root + "missing.txt", 10), EInOutError);
       EXPECT_THROW(fs.ReadFileHead(root + "sub", 10), EInOutError);
     }},
    {"AppendAddsToAnExistingFileOnly",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       fs.AppendFile(root + "a.txt", " world");
       // A lone NUL must survive the append, so appends go by byte count, not by C string.
       fs.AppendFile(root + "a.txt", std::string(1, '\0'));
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), std::string("hello world\0", 12));
       // AppendFile never creates a file: a missing one throws and stays missing.
       EXPECT_THROW(fs.AppendFile(root + "log.txt", "line"), EInOutError);
       EXPECT_FALSE(fs.FileExists(root + "log.txt"));
       EXPECT_THROW(fs.AppendFile(root + "sub", "line"), EInOutError);
     }},
    {"AppendUpToASizeWritesNothingPastIt",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // The bound is checked against the size before appending. At 5 bytes with bound 5, the "!"
       // goes in, leaving 6 bytes. Then "?" is refused because the file already exceeds 5.
       EXPECT_TRUE(fs.AppendFileUpTo(root + "a.txt", "!", 5));
       EXPECT_FALSE(fs.AppendFileUpTo(root + "a.txt", "?", 5));
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello!");
       // Like AppendFile, it throws on a missing file rather than creating it.
       EXPECT_THROW(fs.AppendFileUpTo(root + "log.txt", "line", 100), EInOutError);
     }},
    {"WriteReplacesTheWholeContent",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // A shorter write leaves no tail of the old "hello".
       fs.WriteFile(root + "a.txt", "hi");
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hi");
       fs.WriteFile(root + "sub/c.bin", BinaryContent);
       EXPECT_EQ(fs.ReadFile(root + "sub/c.bin"), BinaryContent);
     }},
    {"WriteFailsWithoutAFolderToWriteIn",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // A missing parent is not created, so the write throws and the folder stays absent.
       EXPECT_THROW(fs.WriteFile(root + "nowhere/a.txt", "x"), EInOutError);
       EXPECT_FALSE(fs.DirectoryExists(root + "nowhere"));
       EXPECT_THROW(fs.WriteFile(root + "a.txt/x", "x"), EInOutError);
       // Writing to a folder's path throws and leaves the folder in place.
       EXPECT_THROW(fs.WriteFile(root + "sub", "x"), EInOutError);
       EXPECT_TRUE(fs.DirectoryExists(root + "sub"));
     }},
    {"AWriterReplacesTheFileAndEachWriteReachesIt",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       const std::unique_ptr<IFileWriter> writer = fs.CreateWriter(root + "a.txt");
       // The file is emptied as soon as the writer is created, before any write.
       EXPECT_EQ(fs.FileSize(root + "a.txt"), 0);
       writer->Write("12345");
       writer->Write(BinaryContent);
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "12345" + BinaryContent);
       // A patch over what was written; the next write still goes to the end.
       writer->WriteAt(1, "ab");
       writer->Write("!");
       // An empty patch at offset 0 changes nothing.
       writer->WriteAt(0, "");
       writer->Close();
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "1ab45" + BinaryContent + "!");
       // After Close, both writing and closing again throw.
       EXPECT_THROW(writer->Write("x"), EInOutError);
       EXPECT_THROW(writer->Close(), EInOutError);
       // 9 bytes: the five digits, the three of BinaryContent and the "!".
       EXPECT_EQ(fs.FileSize(root + "a.txt"), 9);
     }},
    {"AWriterNeedsAFolderToWriteIn",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // The same rules as WriteFile: no parent is created, no path goes through a file, and a
       // folder is neither replaced nor emptied.
       EXPECT_THROW(fs.CreateWriter(root + "nowhere/a.txt"), EInOutError);
       EXPECT_FALSE(fs.DirectoryExists(root + "nowhere"));
       EXPECT_THROW(fs.CreateWriter(root + "a.txt/x"), EInOutError);
       EXPECT_THROW(fs.CreateWriter(root + "sub"), EInOutError);
       EXPECT_EQ(fs.ReadFile(root + "sub/b.bin"), BinaryContent);
     }},
    {"SetLastWriteTimeKeepsTheTimeOfFilesAndFolders",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // A winter and a summer time, in case the time zone has daylight saving.
       for (const TDateTime time :
            {EncodeDateTime(2001, 2, 3, 4, 5, 6, 789), EncodeDateTime(2026, 7, 1, 23, 59, 58)}) {
         for (const std::string& path : {root + "a.txt", root + "sub"}) {
           SCOPED_TRACE(path);
           // Folders take a write time too. OneSecond / 2000 is tight enough that the 789
           // milliseconds of the first time must be kept.
           EXPECT_TRUE(fs.SetLastWriteTime(path, time));
           const std::optional<TDateTime> written = fs.LastWriteTime(path);
           ASSERT_TRUE(written);
           EXPECT_NEAR(*written, time, OneSecond / 2000);
         }
       }
       // Setting a time leaves the content alone; for a missing path it fails and creates nothing.
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello");
       EXPECT_FALSE(fs.SetLastWriteTime(root + "missing", EncodeDateTime(2001, 2, 3)));
       EXPECT_FALSE(fs.FileExists(root + "missing"));
     }},
    {"PermissionsBelongToFilesWhereKept",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // Folders and missing paths report no permissions; the modes below are octal permission
       // bits.
       EXPECT_EQ(fs.Permissions(root + "sub"), std::nullopt);
       EXPECT_EQ(fs.Permissions(root + "missing"), std::nullopt);
       EXPECT_FALSE(fs.SetPermissions(root + "missing", 0644));
       if (!fs.SetPermissions(root + "a.txt", 0750)) {
         // A file system without the bits has none to tell either.
         EXPECT_EQ(fs.Permissions(root + "a.txt"), std::nullopt);
         return;
       }
       // Reading back gives the bits just set.
       EXPECT_EQ(fs.Permissions(root + "a.txt"), 0750u);
       EXPECT_TRUE(fs.SetPermissions(root + "a.txt", 0604));
       EXPECT_EQ(fs.Permissions(root + "a.txt"), 0604u);
       // Replacing the content keeps them.
       fs.WriteFile(root + "a.txt", "new");
       // A writer opened and closed at once empties the file, so the checks show that the bits
       // survived both kinds of rewrite.
       fs.CreateWriter(root + "a.txt")->Close();
       EXPECT_EQ(fs.Permissions(root + "a.txt"), 0604u);
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "");
     }},
    {"ReadFailsWithInOutErrorNamingThePath",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_EQ(fs.ReadFile(root + "sub/b.bin"), BinaryContent);
       for (const std::string& path : {root + "missing", root + "sub"}) {
         try {
           fs.ReadFile(path);
           ADD_FAILURE() << path << " was read";
         } catch (const EInOutError& e) {
           // The message must contain the path, so a failure report names the file.
           EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
         }
       }
     }},
    {"RenameReplacesAnExistingFile",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // Renaming onto an existing file replaces it, leaving a single entry in sub.
       EXPECT_TRUE(fs.RenameFile(root + "a.txt", root + "sub/b.bin"));
       EXPECT_FALSE(fs.FileExists(root + "a.txt"));
       EXPECT_EQ(fs.ReadFile(root + "sub/b.bin"), "hello");
       EXPECT_EQ(fs.ListFolder(root + "sub").size(), 1u);
       // Renaming a file onto its own name succeeds and keeps its content.
       EXPECT_TRUE(fs.RenameFile(root + "sub/b.bin", root + "sub/b.bin"));
       EXPECT_EQ(fs.ReadFile(root + "sub/b.bin"), "hello");
     }},
    {"RenameRefusedLeavesTheSource",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // Each refused rename leaves source and target as they were: a missing source, a missing
       // target folder, and a folder in the way.
       EXPECT_FALSE(fs.RenameFile(root + "missing", root + "b.txt"));
       EXPECT_FALSE(fs.FileExists(root + "b.txt"));
       EXPECT_FALSE(fs.RenameFile(root + "a.txt", root + "nowhere/a.txt"));
       EXPECT_FALSE(fs.RenameFile(root + "a.txt", root + "empty"));
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello");
       EXPECT_TRUE(fs.DirectoryExists(root + "empty"));
     }},
    {"RenameMovesAFolderButNotIntoItself",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // A folder cannot move into its own subtree, nor onto a file.
       EXPECT_FALSE(fs.RenameFile(root + "sub", root + "sub/inner"));
       EXPECT_FALSE(fs.RenameFile(root + "empty", root + "a.txt"));
       // A successful move takes the folder's content with it.
       EXPECT_TRUE(fs.RenameFile(root + "sub", root + "moved"));
       EXPECT_EQ(fs.ReadFile(root + "moved/b.bin"), BinaryContent);
       EXPECT_FALSE(fs.DirectoryExists(root + "sub"));
     }},
    {"CopyOverwritesAndKeepsTheSource",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_TRUE(fs.CopyFile(root + "a.txt", root + "sub/b.bin"));
       EXPECT_EQ(fs.ReadFile(root + "sub/b.bin"), "hello");
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello");
       const std::string large = LargeContent();
       fs.WriteFile(root + "large", large);
       EXPECT_TRUE(fs.CopyFile(root + "large", root + "a.txt"));
       // EXPECT_TRUE on the comparison keeps a failure from printing both 600001-byte strings.
       EXPECT_TRUE(fs.ReadFile(root + "a.txt") == large);
     }},
    {"CopyFailsWithoutSourceOrTargetFolder",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // A missing source creates no target. A missing target folder, a folder as source and a
       // folder as target all fail.
       EXPECT_FALSE(fs.CopyFile(root + "missing", root + "copy"));
       EXPECT_FALSE(fs.FileExists(root + "copy"));
       EXPECT_FALSE(fs.CopyFile(root + "a.txt", root + "nowhere/copy"));
       EXPECT_FALSE(fs.CopyFile(root + "sub", root + "copy"));
       EXPECT_FALSE(fs.CopyFile(root + "a.txt", root + "empty"));
       EXPECT_TRUE(fs.DirectoryExists(root + "empty"));
     }},
    {"CopyOntoItselfFailsAndKeepsTheContent",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // The second spelling reaches the same file through sub/.., so the check cannot be a plain
       // string comparison; both must fail and keep "hello".
       EXPECT_FALSE(fs.CopyFile(root + "a.txt", root + "a.txt"));
       EXPECT_FALSE(fs.CopyFile(root + "a.txt", root + "sub/../a.txt"));
       EXPECT_EQ(fs.ReadFile(root + "a.txt"), "hello");
     }},
    {"DeleteRemovesFilesOnly",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       EXPECT_TRUE(fs.DeleteFile(root + "a.txt"));
       EXPECT_FALSE(fs.FileExists(root + "a.txt"));
       // A second delete of the same file fails.
       EXPECT_FALSE(fs.DeleteFile(root + "a.txt"));
       EXPECT_FALSE(fs.DeleteFile(root + "empty"));
       EXPECT_TRUE(fs.DirectoryExists(root + "empty"));
       // After deleting a.txt, only empty and sub are left.
       EXPECT_EQ(Sorted(fs.ListFolder(root)).size(), 2u);
     }},
    {"FlushFolderNeedsAFolder",
     [](IFileSystem& fs, const std::string& root, IClock&) {
       // Succeeds on an existing folder and fails on a missing one.
       EXPECT_TRUE(fs.FlushFolder(root + "sub"));
       EXPECT_FALSE(fs.FlushFolder(root + "missing"));
     }},
    {"SetHiddenOfAMissingFileFails", [](IFileSystem& fs, const std::string& root,
                                        IClock&) { EXPECT_FALSE(fs.SetHidden(root + "missing")); }},
};

// Gives gtest the case's name for its output instead of a byte dump of the struct.
void PrintTo(const TFsCase& c, std::ostream* out) {
  *out << c.Name;
}

class FileSystemContract : public testing::TestWithParam<std::tuple<std::string, TFsCase>> {};

// Each test gets a fresh backend and builds the starting tree itself, so cases cannot see each
// other's changes.
TEST_P(FileSystemContract, Case) {
  std::unique_ptr<TFsBackend> backend = MakeBackend(std::get<0>(GetParam()));
  IFileSystem& fs = backend->Files();
  const std::string& root = backend->Root;
  fs.WriteFile(root + "a.txt", "hello");
  // ASSERT rather than EXPECT: with a folder missing, the case body would fail for the wrong
  // reason.
  ASSERT_TRUE(fs.ForceDirectories(root + "sub"));
  fs.WriteFile(root + "sub/b.bin", BinaryContent);
  ASSERT_TRUE(fs.ForceDirectories(root + "empty"));
  std::get<1>(GetParam()).Run(fs, root, backend->Clock());
}

// Every case runs against both backends. The name lambda turns each pair into a test name such as
// Fake_CopyKeepsTheLastWriteTime.
INSTANTIATE_TEST_SUITE_P(Backends, FileSystemContract,
                         testing::Combine(testing::Values(NativeBackendName, "Fake"),
                                          testing::ValuesIn(FsCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).Name;
                         });

// A folder holding a link to a folder outside it, a link to a file, and two links to itself:
// the listing marks each link, and a listing of files below it enters none of them.
class FileSystemLinks : public testing::TestWithParam<std::string> {};

TEST_P(FileSystemLinks, LinksAreMarkedAndNotEntered) {
  const std::unique_ptr<TFsBackend> backend = MakeBackend(GetParam());
  IFileSystem& fs = backend->Files();
  const std::string root = backend->Root;
  ASSERT_TRUE(fs.ForceDirectories(root + "outside"));
  ASSERT_TRUE(fs.ForceDirectories(root + "rec"));
  fs.WriteFile(root + "outside/private.mp3", "private");
  fs.WriteFile(root + "rec/REC1.DSS", "dictation");
  const std::string rec = root + "rec" + PathDelim;
  // Skipped only when the backend cannot make the first link; after that, the other links must
  // succeed.
  if (!backend->MakeLink(rec + "link", root + "outside", true))
    GTEST_SKIP() << "this file system or user makes no links";
  ASSERT_TRUE(backend->MakeLink(rec + "song.mp3", root + "outside/private.mp3", false));
  // loop1 and loop2 lead back to rec itself, so a walk that followed links would never end.
  ASSERT_TRUE(backend->MakeLink(rec + "loop1", rec, true));
  ASSERT_TRUE(backend->MakeLink(rec + "loop2", rec, true));

  std::vector<std::tuple<std::string, bool, bool>> entries;
  for (const TDirEntry& entry : fs.ListFolder(rec))
    entries.emplace_back(entry.Name, entry.IsDirectory, entry.IsLink);
  std::sort(entries.begin(), entries.end());
  using TEntry = std::tuple<std::string, bool, bool>;
  // Links to folders list as folders and links to files as files, each with IsLink set.
  EXPECT_EQ(entries, (std::vector<TEntry>{{"REC1.DSS", false, false},
                                          {"link", true, true},
                                          {"loop1", true, true},
                                          {"loop2", true, true},
                                          {"song.mp3", false, true}}));
  // The links still lead where they point.
  EXPECT_EQ(fs.ReadFile(rec + "link/private.mp3"), "private");
  // Path resolution goes through both loops and back to rec.
  EXPECT_TRUE(fs.FileExists(rec + "loop1/loop2/REC1.DSS"));

  TStringList files;
  // Though song.mp3 matches "*.*", only the plain file is returned: file links are left out and
  // folder links are not entered.
  ListFolderFiles(fs, rec + "*.*", files);
  EXPECT_EQ(files.Lines, std::vector<std::string>{rec + "REC1.DSS"});
  // Deleting a link leaves what it leads to.
  EXPECT_TRUE(fs.DeleteFile(rec + "song.mp3"));
  EXPECT_EQ(fs.ReadFile(root + "outside/private.mp3"), "private");
}

INSTANTIATE_TEST_SUITE_P(Backends, FileSystemLinks, testing::Values(NativeBackendName, "Fake"));

// --- The fake's own tools ---

TEST(FakeFileSystem, DefineContentsBuildsATreeListedInCreationOrder) {
  // Entries ending in "/" are folders; the others are files with the given content.
  TFakeFileSystem fs;
  fs.DefineContents({{"/rec/VOICE/"},
                     {"/rec/VOICE/Z.DSS", "z"},
                     {"/rec/VOICE/A.DSS", "a"},
                     {"/rec/VOICE/FOLDER_B/"},
                     {"/rec/id.dat", "1"}});
  const std::vector<TDirEntry> entries = fs.ListFolder("/rec/VOICE");
  ASSERT_EQ(entries.size(), 3u);
  // The fake lists entries in creation order, not sorted.
  EXPECT_EQ(entries[0].Name, "Z.DSS");
  EXPECT_EQ(entries[1].Name, "A.DSS");
  EXPECT_EQ(entries[2].Name, "FOLDER_B");
  EXPECT_TRUE(entries[2].IsDirectory);
  EXPECT_EQ(fs.ReadFile("/rec/id.dat"), "1");
  // A rename onto an existing name keeps that name's place; a new name goes last.
  EXPECT_TRUE(fs.RenameFile("/rec/id.dat", "/rec/VOICE/Z.DSS"));
  EXPECT_TRUE(fs.RenameFile("/rec/VOICE/A.DSS", "/rec/VOICE/B.DSS"));
  std::vector<std::string> names;
  for (const TDirEntry& entry : fs.ListFolder("/rec/VOICE")) names.push_back(entry.Name);
  // Z.DSS keeps first place after being replaced, and B.DSS, a new name, goes after FOLDER_B.
  EXPECT_EQ(names, (std::vector<std::string>{"Z.DSS", "FOLDER_B", "B.DSS"}));
  EXPECT_EQ(fs.ReadFile("/rec/VOICE/Z.DSS"), "1");
}

TEST(FakeFileSystem, PathSpellingsNameOneEntry) {
  TFakeFileSystem fs;
  fs.DefineContents({{"/q/a.txt", "x"}});
  // Doubled separators, "." parts, PathDelim and a missing leading "/" all resolve to the same
  // entry; names are case-sensitive.
  EXPECT_TRUE(fs.FileExists("q//a.txt"));
  EXPECT_TRUE(fs.FileExists("/q/./a.txt"));
  EXPECT_TRUE(fs.FileExists(std::string("/q") + PathDelim + "a.txt"));
  // The root itself counts as a folder.
  EXPECT_TRUE(fs.DirectoryExists("/"));
  EXPECT_FALSE(fs.FileExists("/Q/a.txt"));
}

TEST(FakeFileSystem, DefineContentsRefusesAFileInTheWayOfAFolder) {
  TFakeFileSystem fs;
  // "/q" is defined as a file, so a file below it cannot be created.
  EXPECT_THROW(fs.DefineContents({{"/q", "file"}, {"/q/a.txt", "x"}}), EInOutError);
}

// Op is the operation FailOn targets. Run turns a thrown EInOutError into false, so throwing and
// bool-returning operations compare alike.
struct TInjection {
  TFakeFsOp Op;
  // Runs the operation on path; true when it reported success.
  bool (*Run)(IFileSystem& fs, const std::string& path);
};

// Write appears twice, so an injected write failure is checked for both WriteFile and a writer.
const TInjection Injections[] = {
    {TFakeFsOp::Read,
     [](IFileSystem& fs, const std::string& path) {
       try {
         fs.ReadFile(path);
         return true;
       } catch (const EInOutError&) {
         return false;
       }
     }},
    {TFakeFsOp::Write,
     [](IFileSystem& fs, const std::string& path) {
       try {
         fs.WriteFile(path, "new");
         return true;
       } catch (const EInOutError&) {
         return false;
       }
     }},
    {TFakeFsOp::Write,
     [](IFileSystem& fs, const std::string& path) {
       try {
         fs.CreateWriter(path)->Write("new");
         return true;
       } catch (const EInOutError&) {
         return false;
       }
     }},
    {TFakeFsOp::Append,
     [](IFileSystem& fs, const std::string& path) {
       try {
         fs.AppendFile(path, "new");
         return true;
       } catch (const EInOutError&) {
         return false;
       }
     }},
    {TFakeFsOp::Rename,
     [](IFileSystem& fs, const std::string& path) { return fs.RenameFile(path, path + ".r"); }},
    {TFakeFsOp::Copy,
     [](IFileSystem& fs, const std::string& path) { return fs.CopyFile(path, path + ".c"); }},
    {TFakeFsOp::Delete,
     [](IFileSystem& fs, const std::string& path) { return fs.DeleteFile(path); }},
    {TFakeFsOp::SetHidden,
     [](IFileSystem& fs, const std::string& path) { return fs.SetHidden(path); }},
};

TEST(FakeFileSystem, InjectedFailuresHitOnlyTheirPathAndOperation) {
  for (const TInjection& injection : Injections) {
    // A fresh fake per injection keeps failures and files from carrying over between operations.
    TFakeFileSystem fs;
    fs.DefineContents({{"/q/bad", "old"}, {"/q/good", "old"}});
    fs.FailOn("/q/bad", injection.Op);
    SCOPED_TRACE(static_cast<int>(injection.Op));
    EXPECT_FALSE(injection.Run(fs, "/q/bad"));
    EXPECT_TRUE(injection.Run(fs, "/q/good"));
    // Once cleared, the same operation on the bad path succeeds, as the last check shows.
    fs.ClearFailures();
    // A failed operation changes nothing, except the half copy a broken-off copy leaves.
    EXPECT_EQ(fs.ReadFile("/q/bad"), "old");
    EXPECT_FALSE(fs.IsHidden("/q/bad"));
    // Shows the failed rename did not move the file.
    EXPECT_FALSE(fs.FileExists("/q/bad.r"));
    if (injection.Op == TFakeFsOp::Copy) {
      // The broken-off copy leaves one byte of "old".
      EXPECT_EQ(fs.ReadFile("/q/bad.c"), "o");
    }
    EXPECT_TRUE(injection.Run(fs, "/q/bad"));
  }
}

TEST(FakeFileSystem, InjectedFailuresOfFoldersAndRenameTargets) {
  TFakeFileSystem fs;
  fs.DefineContents({{"/q/a", "a"}});
  // "/q/new/" with a trailing separator still matches "/q/new", and "/q" matches "/q/", so failure
  // paths are compared in normalised form.
  fs.FailOn("/q/new/", TFakeFsOp::ForceDirectories);
  fs.FailOn("/q", TFakeFsOp::Flush);
  // A rename failure can be set on the target path; the source then stays where it is.
  fs.FailOn("/q/taken", TFakeFsOp::Rename);
  EXPECT_FALSE(fs.ForceDirectories("/q/new"));
  EXPECT_FALSE(fs.DirectoryExists("/q/new"));
  EXPECT_TRUE(fs.ForceDirectories("/q/other"));
  EXPECT_FALSE(fs.FlushFolder("/q/"));
  EXPECT_TRUE(fs.FlushFolder("/q/other"));
  EXPECT_FALSE(fs.RenameFile("/q/a", "/q/taken"));
  EXPECT_TRUE(fs.FileExists("/q/a"));
}

TEST(FakeFileSystem, WriteTimesFollowTheClock) {
  TFakeClock clock;
  TFakeFileSystem fs(&clock);
  fs.DefineContents({{"/q/a", "a"}});
  const TDateTime created = clock.Now();
  // The clock moves between the defining and the later write, so created and the new Now differ.
  clock.Advance(3600000);
  fs.WriteFile("/q/w", "w");
  EXPECT_EQ(fs.LastWriteTime("/q/w"), clock.Now());
  fs.CopyFile("/q/a", "/q/b");
  EXPECT_EQ(fs.LastWriteTime("/q/a"), created);
  EXPECT_EQ(fs.LastWriteTime("/q/b"), created) << "a copy keeps the source's time";
  // A rename keeps the write time too.
  EXPECT_TRUE(fs.RenameFile("/q/a", "/q/c"));
  EXPECT_EQ(fs.LastWriteTime("/q/c"), created);
  fs.SetLastWriteTime("/q/c", 45000.5);
  // The fake stores the time as set, so exact equality holds here.
  EXPECT_EQ(fs.LastWriteTime("/q/c"), 45000.5);
}

TEST(FakeFileSystem, HiddenFlagAndFileSystemsWithoutIt) {
  TFakeFileSystem fs;
  fs.DefineContents({{"/r/id.dat", "x"}, {"/r/plain", "y"}});
  EXPECT_TRUE(fs.SetHidden("/r/id.dat"));
  EXPECT_TRUE(fs.IsHidden("/r/id.dat"));
  EXPECT_FALSE(fs.IsHidden("/r/plain"));
  // With the flag off, SetHidden fails and nothing becomes hidden.
  fs.SetHiddenSupported(false);
  EXPECT_FALSE(fs.SetHidden("/r/plain"));
  EXPECT_FALSE(fs.IsHidden("/r/plain"));
}

}  // namespace
