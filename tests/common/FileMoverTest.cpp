/*
 * Tests TfileMover, which moves audio recordings and their companion files from an origin folder
 * into one flat target folder, choosing free names, checking both folders and falling back to
 * copy, rename and delete when a rename is refused. FileMoverTest works on real temporary folders
 * through TNativeFileSystem, and SafeMoveTest works on TFakeFileSystem with injected failures.
 * Both wrap their file system in TRecordingFiles, install it as Platform().Files and record each
 * OnMove callback in Moves. Tests then compare the recorded calls, the reported moves and what is
 * left in each folder. Folders are set before Calls is cleared, so the probe written by each
 * folder check is not part of the expected calls.
 */
#include "common/fileMover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "NativeBackend.h"
#include "lib/OvLog.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// One source and destination pair as passed to the OnMove handler; the defaulted == lets whole
// vectors of moves be compared with EXPECT_EQ.
struct TMove {
  std::string Source;
  std::string Dest;
  bool operator==(const TMove&) const = default;
};

// Prints "source > dest", the same form the session log line ends with, so gtest shows failed
// comparisons readably.
std::ostream& operator<<(std::ostream& out, const TMove& move) {
  return out << move.Source << " > " << move.Dest;
}

// Passes every call to another file system and keeps a record of the calls that change files
// (renames with their outcome, copies, flushes, deletes, writes, times, modes). BeforeRename runs
// first on every rename, so a test can take a file away at the worst moment; ShortCopies makes a
// copy that reports success hold only half of the data, as a broken-off copy on a careless driver
// does.
class TRecordingFiles : public IFileSystem {
 public:
  // Only a reference is kept, so the inner file system must outlive the recorder; both fixtures
  // declare it first.
  explicit TRecordingFiles(IFileSystem& inner) : FInner(inner) {}

  // Only calls that change files are recorded; reads, listings and SetHidden pass through
  // unrecorded, so expected call lists never contain them.
  std::vector<std::string> Calls;
  // A hook that runs before the inner rename; a test that deletes the source here makes that
  // rename, and the mover's handling of it, fail.
  std::function<void(const std::string& from)> BeforeRename;
  bool ShortCopies = false;

  bool FileExists(const std::string& path) override { return FInner.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return FInner.DirectoryExists(path); }
  std::optional<int64_t> FileSize(const std::string& path) override {
    return FInner.FileSize(path);
  }
  std::optional<TDateTime> LastWriteTime(const std::string& path) override {
    return FInner.LastWriteTime(path);
  }
  std::vector<TDirEntry> ListFolder(const std::string& folder) override {
    return FInner.ListFolder(folder);
  }
  bool ForceDirectories(const std::string& folder) override {
    return FInner.ForceDirectories(folder);
  }
  std::string ReadFile(const std::string& path) override { return FInner.ReadFile(path); }
  std::string ReadFileHead(const std::string& path, size_t maxBytes) override {
    return FInner.ReadFileHead(path, maxBytes);
  }
  void WriteFile(const std::string& path, const std::string& data) override {
    Calls.push_back("write " + path + " " + data);
    FInner.WriteFile(path, data);
  }
  std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) override {
    Calls.push_back("create " + path);
    return FInner.CreateWriter(path);
  }
  bool AppendFileUpTo(const std::string& path, const std::string& data, int64_t maxSize) override {
    return FInner.AppendFileUpTo(path, data, maxSize);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    // The call is recorded after the inner rename returns, so a failed rename appears as "rename a
    // > b refused".
    if (BeforeRename) BeforeRename(from);
    const bool done = FInner.RenameFile(from, to);
    Calls.push_back("rename " + from + " > " + to + (done ? "" : " refused"));
    return done;
  }
  bool CopyFile(const std::string& from, const std::string& to) override {
    Calls.push_back("copy " + from + " > " + to);
    if (!FInner.CopyFile(from, to)) return false;
    // The half-size rewrite goes straight to the inner file system, so no "write" entry is
    // recorded; for example "audio data" (10 bytes) is left as "audio" while the copy still
    // returns true.
    if (ShortCopies) {
      const std::string data = FInner.ReadFile(to);
      FInner.WriteFile(to, data.substr(0, data.size() / 2));
    }
    return true;
  }
  bool FlushFolder(const std::string& folder) override {
    Calls.push_back("flush " + folder);
    return FInner.FlushFolder(folder);
  }
  bool DeleteFile(const std::string& path) override {
    Calls.push_back("delete " + path);
    return FInner.DeleteFile(path);
  }
  bool SetHidden(const std::string& path) override { return FInner.SetHidden(path); }
  bool SetLastWriteTime(const std::string& path, TDateTime time) override {
    // Only the path is recorded, not the time that was set.
    Calls.push_back("time " + path);
    return FInner.SetLastWriteTime(path, time);
  }
  std::optional<uint32_t> Permissions(const std::string& path) override {
    return FInner.Permissions(path);
  }
  bool SetPermissions(const std::string& path, uint32_t permissions) override {
    Calls.push_back("mode " + path);
    return FInner.SetPermissions(path, permissions);
  }

 private:
  // The file system every call is forwarded to.
  IFileSystem& FInner;
};

// A mover between two real folders of a temporary folder, with the session log written to a file
// there; the computer is WS01.
class FileMoverTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: Files wraps Real, and Mover is built on Files, so this
  // order must stay.
  TFakePlatform Fakes;
  TNativeFileSystem Real;
  TRecordingFiles Files{Real};
  fs::path Dir;
  std::string Origin;
  std::string Target;
  TfileMover Mover{Files, Fakes.System};
  std::vector<TMove> Moves;

  void SetUp() override {
    // The process id and test name keep concurrent runs and tests from sharing a folder;
    // remove_all clears anything a crashed earlier run left behind.
    Dir = fs::temp_directory_path() /
          ("mover_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    // Folders carry a trailing delimiter, the form the mover stores, as the comparison with
    // TargetFolder shows.
    Origin = (Dir / "origin").string() + PathDelim;
    Target = (Dir / "target").string() + PathDelim;
    // File access made through Platform() also passes through the recorder, not only the mover's
    // own calls.
    Platform().Files = &Files;
    LogFileName = (Dir / "session.olog").string();
    LogShowTime = false;
    // An empty log file, so LogText holds only this test's lines.
    Put("session.olog", "");
    Mover.SetOnMove([this](TfileMover& sender, const std::string& source, const std::string& dest) {
      // The handler also checks that the sender is this fixture's mover.
      EXPECT_EQ(&sender, &Mover);
      Moves.push_back({source, dest});
    });
  }
  void TearDown() override {
    LogFileName.clear();
    fs::remove_all(Dir);
  }

  void Ready() {
    Mover.SetOriginFolder(Origin);
    Mover.SetTargetFolder(Target);
    // Setting each folder writes and deletes a probe; clearing afterwards leaves only the moves'
    // own calls.
    Files.Calls.clear();
  }
  // A file under the test folder, its parents created.
  void Put(const std::string& relative, const std::string& data) {
    fs::path path = Dir / relative;
    fs::create_directories(path.parent_path());
    // Binary mode writes the data byte for byte, with no line-end translation.
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }
  // The files under folder, as sorted paths relative to it.
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that does not exist reads as empty instead of throwing.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
    // Sorted, because the order of a directory listing is not fixed.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string LogText() const { return Read(LogFileName); }
};

// Both subfolders flatten into the target, so the second REC1.DSS must take the _1 suffix instead
// of overwriting the first.
TEST_F(FileMoverTest, SameNameInTwoSubfoldersGetsASuffix) {
  Put("origin/A/REC1.DSS", "first");
  Put("origin/B/REC1.DSS", "second");
  Ready();
  Mover.MoveAll();

  EXPECT_THAT(FilesIn(Target), ElementsAre("REC1.DSS", "REC1_1.DSS"));
  std::vector<std::string> contents = {Read(Target + "REC1.DSS"), Read(Target + "REC1_1.DSS")};
  std::sort(contents.begin(), contents.end());
  EXPECT_THAT(contents, ElementsAre("first", "second"));
  EXPECT_THAT(FilesIn(Origin), ElementsAre());
  ASSERT_EQ(Moves.size(), 2u);
  // Each file is named after the folder it came from, whichever the file system listed first.
  EXPECT_EQ(Read(Moves[0].Dest),
            Moves[0].Source == Origin + NativePath("A/REC1.DSS") ? "first" : "second");
}

struct TTakenCase {
  std::vector<std::string> InTarget;
  const char* ChosenBase;
};

void PrintTo(const TTakenCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.InTarget) << " taken: " << c.ChosenBase;
}

class TakenNameTest : public FileMoverTest, public ::testing::WithParamInterface<TTakenCase> {};

TEST_P(TakenNameTest, AnyCompanionOfANameMakesItTaken) {
  // Each existing file holds "old " plus its name, so any overwrite is caught below.
  for (const std::string& name : GetParam().InTarget) Put("target/" + name, "old " + name);
  Put("origin/REC1.DSS", "audio");
  Put("origin/REC1.DSS.meta", "meta");
  Ready();
  Mover.MoveAll();

  const std::string base = Target + GetParam().ChosenBase;
  EXPECT_EQ(Read(base + ".DSS"), "audio");
  EXPECT_EQ(Read(base + ".DSS.meta"), "meta");
  for (const std::string& name : GetParam().InTarget)
    EXPECT_EQ(Read(Target + name), "old " + name) << "overwritten: " << name;
  // Two more files than before shows nothing was replaced and nothing else was added.
  EXPECT_EQ(FilesIn(Target).size(), GetParam().InTarget.size() + 2);
}

// A base is taken when any file with that base and a companion ending exists. With REC1.DSS and
// REC1_1.meta present, REC1 and REC1_1 are both taken, so REC1_2 is used. A REC1_1.DSS alone
// leaves REC1 itself free, and the MP3 names only block an MP3.
INSTANTIATE_TEST_SUITE_P(
    Targets, TakenNameTest,
    ::testing::Values(TTakenCase{{}, "REC1"}, TTakenCase{{"REC1.txt"}, "REC1_1"},
                      TTakenCase{{"REC1.DSS", "REC1_1.meta"}, "REC1_2"},
                      TTakenCase{{"REC1.DSS.meta"}, "REC1_1"}, TTakenCase{{"REC1_1.DSS"}, "REC1"},
                      TTakenCase{{"REC1.err", "REC1_1.dat", "REC1_2.DSS.meta"}, "REC1_3"},
                      // Another audio type's companion names do not count.
                      TTakenCase{{"REC1.MP3", "REC1.MP3.meta"}, "REC1"}));

TEST_F(FileMoverTest, CompanionsTravelInOrderUnderOneName) {
  // Each file's contents is its own name, which later ties every destination to its source.
  for (const char* name : {"REC1.err", "REC1.meta", "REC1.txt", "REC1.dat", "REC1.DSS.meta",
                           "REC1.DSS", "OTHER.txt", "NOTE.meta", "REC1.wav.meta"})
    Put(std::string("origin/") + name, name);
  // REC1.meta in the target blocks the base REC1, so the audio and all its companions move
  // together as REC1_1.
  Put("target/REC1.meta", "taken");
  Ready();
  Mover.MoveAll();

  std::vector<TMove> expected;
  // The audio goes first, then .DSS.meta, .dat, .txt, .meta and .err. NOTE.meta, OTHER.txt and
  // REC1.wav.meta have no matching audio and stay.
  for (const char* suffix : {".DSS", ".DSS.meta", ".dat", ".txt", ".meta", ".err"})
    expected.push_back({Origin + "REC1" + suffix, Target + "REC1_1" + suffix});
  EXPECT_EQ(Moves, expected);
  for (const TMove& move : expected) EXPECT_EQ(Read(move.Dest), move.Source.substr(Origin.size()));
  EXPECT_THAT(FilesIn(Origin), ElementsAre("NOTE.meta", "OTHER.txt", "REC1.wav.meta"));

  // One log line per file, tagged with the mover, in the order of the moves.
  std::string log = LogText();
  // Each search starts where the previous line ended, so the lines must appear in the same order
  // as the moves.
  size_t at = 0;
  for (const TMove& move : expected) {
    at = log.find("[TfileMover @", at);
    ASSERT_NE(at, std::string::npos) << move;
    // Log lines end in CR LF; the text from the mover tag up to that end must finish with "]
    // source > dest".
    const size_t end = log.find("\r\n", at);
    EXPECT_THAT(log.substr(at, end - at),
                testing::EndsWith("] " + move.Source + " > " + move.Dest));
    at = end;
  }
}

// Companions without their audio file stay, including one whose audio extension differs in case
// (REC4.dss.err), and files in subfolders.
TEST_F(FileMoverTest, CompanionsWithoutTheirAudioFileStay) {
  for (const char* name : {"NOTE.meta", "REC2.DSS.meta", "REC3.txt", "REC4.dss.err", "sub/x.dat"})
    Put(std::string("origin/") + name, "x");
  Ready();
  Mover.MoveAll();
  EXPECT_THAT(FilesIn(Target), ElementsAre());
  EXPECT_EQ(FilesIn(Origin).size(), 5u);
  EXPECT_TRUE(Moves.empty());
}

TEST_F(FileMoverTest, ExtensionKeepsItsLetterCase) {
  Put("origin/rec2.Wav", "audio");
  Put("origin/rec2.Wav.meta", "meta");
  Put("origin/rec2.wav.meta", "other case");
  // On a file system that ignores letter case, the two meta names would be one file and the test
  // has no meaning.
  if (FilesIn(Origin).size() < 3) GTEST_SKIP() << "the file system ignores letter case";
  Ready();
  Mover.MoveAll();
  // Only the companion whose extension matches the audio's exact case, .Wav, travels with it.
  EXPECT_THAT(FilesIn(Target), ElementsAre("rec2.Wav", "rec2.Wav.meta"));
  EXPECT_THAT(FilesIn(Origin), ElementsAre("rec2.wav.meta"));
}

TEST_F(FileMoverTest, PlaceholderInNamesIsNotReplaced) {
  // "$$$" in folder and file names is kept as literal text.
  Put("origin/take$$$/memo$$$.dss", "audio");
  Put("origin/take$$$/memo$$$.dss.meta", "meta");
  Ready();
  Mover.MoveAll();
  EXPECT_THAT(FilesIn(Target), ElementsAre("memo$$$.dss", "memo$$$.dss.meta"));
  EXPECT_EQ(Read(Target + "memo$$$.dss"), "audio");
}

TEST_F(FileMoverTest, CandidatesAreAudioFilesByFullPath) {
  // The extension of the full path decides, in any letter case. A folder named sub.dss does not
  // make its files candidates, and neither does a longer extension such as .dss2 or a name that is
  // only "dss".
  const std::pair<const char*, bool> cases[] = {
      {"/o/a.dss", true},           {"/o/A.DSS", true},         {"/o/a.Ds2", true},
      {"/o/a.ogg", true},           {"/o/a.WMA", true},         {"/o/a.mp3", true},
      {"/o/a.wav", true},           {"/o/sub.dss/a.mp3", true}, {"/o/x.dss.meta", false},
      {"/o/sub.dss/readme", false}, {"/o/a.aac", false},        {"/o/dss", false},
      {"/o/a.dss2", false},
  };
  for (const auto& [path, candidate] : cases) EXPECT_EQ(Mover.IsCandidate(path), candidate) << path;
}

// The origin is checked first, so with neither folder set the origin is reported.
TEST_F(FileMoverTest, MoveAllNeedsBothFolders) {
  try {
    Mover.MoveAll();
    FAIL() << "moved without folders";
  } catch (const EFileMoverError& e) {
    EXPECT_EQ(e.Message(), "The folder \"Origin Folder\" must be specified");
  }
  Mover.SetOriginFolder(Origin);
  try {
    Mover.MoveAll();
    FAIL() << "moved without a target";
  } catch (const EFileMoverError& e) {
    EXPECT_EQ(e.Message(), "The folder \"Target Folder\" must be specified");
  }
}

// Proving folders writable.

TEST_F(FileMoverTest, FolderCheckCreatesThePathAndLeavesNoProbe) {
  // A doubled trailing delimiter is stored as one, and the missing path a/b/c is created.
  Mover.SetTargetFolder((Dir / "a" / "b" / "c").string() + PathDelim + PathDelim);
  const std::string folder = (Dir / "a" / "b" / "c").string() + PathDelim;
  EXPECT_EQ(Mover.TargetFolder, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(FilesIn(folder), ElementsAre());
  // The probe name contains the computer name WS01 from the fake system; it is written with
  // TESTFILE and a CR LF, then deleted.
  const std::string probe = folder + "filemover_pc_WS01.tmp";
  EXPECT_THAT(Files.Calls, ElementsAre("write " + probe + " TESTFILE\r\n", "delete " + probe));
}

TEST_F(FileMoverTest, FolderCheckReplacesAnOldProbe) {
  // A probe left by an earlier run under the same name is overwritten and removed, not reported.
  Put("target/filemover_pc_WS01.tmp", "left over");
  Mover.CheckFolderAccess(Target, "DockRelay::UPLOADEROUTBOX");
  EXPECT_THAT(FilesIn(Target), ElementsAre());
}

TEST_F(FileMoverTest, EmptyFolderMustBeSpecified) {
  // Each way of giving an empty folder fails with the label given for it; the direct check uses
  // the caller's label.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { Mover.SetTargetFolder(""); }, "Target Folder"},
      {[&] { Mover.SetOriginFolder(""); }, "Origin Folder"},
      {[&] { Mover.CheckFolderAccess("", "DockRelay::LOCALQUEUE"); }, "DockRelay::LOCALQUEUE"},
  };
  for (const auto& [call, label] : cases) {
    try {
      call();
      ADD_FAILURE() << "accepted an empty folder for " << label;
    } catch (const EFileMoverError& e) {
      EXPECT_EQ(e.Message(), "The folder \"" + label + "\" must be specified");
    }
  }
  // After the rejection, TargetFolder is still empty.
  EXPECT_EQ(Mover.TargetFolder, "");
}

TEST_F(FileMoverTest, UncreatableFolderIsRefusedAndStillHeld) {
  // Root ignores permissions, so the folder is made impossible: its parent is a file.
  Put("plain", "a file");
  const std::string rejected = (Dir / "plain" / "queue").string() + PathDelim;
  try {
    Mover.SetTargetFolder(rejected);
    FAIL() << "accepted a folder under a file";
  } catch (const EFileMoverError& e) {
    EXPECT_THAT(e.Message(),
                StartsWith("Invalid or forbidden access to \"Target Folder\" folder (" + rejected +
                           "). Error EInOutError:"));
  }
  // The rejected folder is still stored even though the call threw.
  EXPECT_EQ(Mover.TargetFolder, rejected);
  EXPECT_FALSE(fs::exists(rejected));
}

TEST_F(FileMoverTest, FailedProbeNamesTheFailure) {
  TFakeFileSystem& fake = Fakes.Files;
  // A mover built directly on the fake file system, without the recorder.
  TfileMover mover(fake, Fakes.System);
  const std::string queue = NativePath("/queue");
  const std::string probe = NativePath("/queue/filemover_pc_WS01.tmp");
  // The injected write failure stays in effect for the mover's probe write as well.
  fake.FailOn(probe, TFakeFsOp::Write);
  std::string reason;
  try {
    // The same write is made directly to learn the fake's error text, so the expected message does
    // not depend on its wording.
    fake.WriteFile(probe, "");
  } catch (const EInOutError& e) {
    reason = e.Message();
  }
  ASSERT_NE(reason, "");
  try {
    mover.CheckFolderAccess(queue, "DockRelay::LOCALQUEUE");
    FAIL() << "accepted a folder that cannot be written";
  } catch (const EFileMoverError& e) {
    EXPECT_EQ(e.Message(), "Invalid or forbidden access to \"DockRelay::LOCALQUEUE\" folder (" +
                               queue + "). Error EInOutError:" + reason);
  }
  // A probe that could not be written leaves no file behind.
  EXPECT_FALSE(fake.FileExists(probe));
}

TEST_F(FileMoverTest, MovesAcrossFileSystems) {
  // /dev/shm is a file system of its own on most machines: renames out of it are refused.
  struct stat shm {
  }, temp{};
  // Identical device ids mean /dev/shm shares the test folder's file system, so no rename would be
  // refused.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(Dir.string().c_str(), &temp) != 0 ||
      shm.st_dev == temp.st_dev)
    GTEST_SKIP() << "no second file system";
  const fs::path recorder = fs::path("/dev/shm") / Dir.filename();
  fs::remove_all(recorder);
  fs::create_directories(recorder / "VOICE");
  // 3 MiB with a repeating byte pattern, so any lost or misplaced byte changes the contents.
  std::string audio(3 << 20, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(recorder / "VOICE" / "REC1.DSS", std::ios::binary) << audio;
  std::ofstream(recorder / "VOICE" / "REC1.DSS.meta", std::ios::binary) << "meta";
  // Dictated long before the move: the copy keeps that time.
  const auto dictated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 600);
  fs::last_write_time(recorder / "VOICE" / "REC1.DSS", dictated);

  Mover.SetOriginFolder(recorder.string());
  Mover.SetTargetFolder(Target);
  Mover.MoveAll();
  // Listed before the folder is removed, to check nothing was left behind.
  const std::vector<std::string> left = FilesIn(recorder.string());
  fs::remove_all(recorder);

  EXPECT_THAT(FilesIn(Target), ElementsAre("REC1.DSS", "REC1.DSS.meta"));
  EXPECT_TRUE(Read(Target + "REC1.DSS") == audio);
  EXPECT_EQ(Read(Target + "REC1.DSS.meta"), "meta");
  // To the two seconds a recorder's FAT keeps at best: far from the time of the copy.
  EXPECT_LT(std::chrono::abs(fs::last_write_time(Target + "REC1.DSS") - dictated),
            std::chrono::seconds(2));
  EXPECT_THAT(left, ElementsAre());
  // At least one refused rename shows the copy path was taken.
  EXPECT_THAT(Files.Calls, testing::Contains(HasSubstr("refused")));
}

TEST_F(FileMoverTest, LinksInsideTheOriginAreNeitherMovedNorEntered) {
  // Someone's folder outside the recorder, reached through a link, and two links back to the
  // folder itself, which would make 2^40 paths if followed.
  Put("home/someone/private.mp3", "private");
  Put("home/someone/song.wav", "song");
  Put("origin/VOICE/REC1.DSS", "dictation");
  const fs::path voice = Dir / "origin" / "VOICE";
  try {
    // A link to a folder outside the origin, a link to a file, and two links back to the folder
    // itself.
    fs::create_directory_symlink(Dir / "home" / "someone", voice / "link");
    fs::create_symlink(Dir / "home" / "someone" / "song.wav", voice / "song.wav");
    fs::create_directory_symlink(".", voice / "loop1");
    fs::create_directory_symlink(".", voice / "loop2");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "no links here: " << e.what();
  }
  Ready();
  Mover.MoveAll();
  // Only the real file moves; neither the linked file nor files under the linked folder are moved
  // or copied.
  EXPECT_THAT(FilesIn(Target), ElementsAre("REC1.DSS"));
  EXPECT_EQ(Read(Target + "REC1.DSS"), "dictation");
  EXPECT_THAT(FilesIn((Dir / "home" / "someone").string()), ElementsAre("private.mp3", "song.wav"));
  // The file link is left in the origin as a link.
  EXPECT_TRUE(fs::is_symlink(voice / "song.wav"));
}

TEST_F(FileMoverTest, AnOriginThatVanishesMidwayFailsTheRun) {
  Put("origin/VOICE/A.DSS", "a");
  Put("origin/VOICE/B.DSS", "b");
  Put("origin/VOICE/C.DSS", "c");
  Ready();
  // The recorder is pulled out after the first file arrived.
  Mover.SetOnMove([this](TfileMover&, const std::string& source, const std::string& dest) {
    Moves.push_back({source, dest});
    fs::rename(Dir / "origin", Dir / "pulled");
  });
  try {
    Mover.MoveAll();
    ADD_FAILURE() << "a run over a vanished recorder ended normally";
  } catch (const EFileMoverError& e) {
    // The run throws instead of skipping the remaining files as gone.
    EXPECT_EQ(e.Message(), "Invalid or forbidden access to \"Origin Folder\" folder (" + Origin +
                               "). Error EInOutError:The folder is no longer available");
  }
  ASSERT_EQ(Moves.size(), 1u);
  EXPECT_EQ(FilesIn(Target).size(), 1u);
  // The two unmoved files are still in the renamed folder.
  EXPECT_EQ(FilesIn((Dir / "pulled").string()).size(), 2u);
}

// Moving without a rename: the copy takes its final name only when complete, and the source goes
// only after that. The files are the fake's, whose operations fail where a test says.
class SafeMoveTest : public ::testing::Test {
 public:
  // Declaration order matters here as well: Temporary calls Mover, so Mover must be declared
  // before it.
  TFakePlatform Fakes;
  TFakeFileSystem& Fake = Fakes.Files;
  TRecordingFiles Files{Fake};
  TfileMover Mover{Files, Fakes.System};
  std::vector<TMove> Moves;
  const std::string Audio = NativePath("/rec/VOICE/REC1.DSS");
  const std::string Meta = NativePath("/rec/VOICE/REC1.DSS.meta");
  const std::string Temporary = NativePath("/queue/") + Mover.TemporaryName("REC1.DSS");

  void SetUp() override {
    Platform().Files = &Files;
    // "/queue/" with its trailing delimiter defines an empty folder.
    Fake.DefineContents({{Audio, "audio data"}, {Meta, "meta data"}, {"/queue/", ""}});
    Mover.SetOriginFolder(NativePath("/rec"));
    Mover.SetTargetFolder(NativePath("/queue"));
    Mover.SetOnMove([this](TfileMover&, const std::string& source, const std::string& dest) {
      Moves.push_back({source, dest});
    });
    // Cleared after both folder checks, so the expected lists hold only the moves' calls.
    Files.Calls.clear();
  }
  // Renames out of the recorder are refused, as across file systems.
  void OtherFileSystem() {
    // Failing both renames forces each move through the copy path.
    Fake.FailOn(Audio, TFakeFsOp::Rename);
    Fake.FailOn(Meta, TFakeFsOp::Rename);
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TDirEntry& entry : Fake.ListFolder(folder)) names.push_back(entry.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // A failed move surfaces as EAssertionFailed. Its message must start with start and contain the
  // mover's source file name; line is only checked as a substring of the message.
  void ExpectFailure(const std::string& start, int line) {
    try {
      Mover.MoveAll();
      ADD_FAILURE() << "no failure reported";
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(e.Message(), StartsWith(start));
      EXPECT_THAT(e.Message(), HasSubstr("common\\fileMover"));
      EXPECT_THAT(e.Message(), HasSubstr(std::to_string(line)));
    }
  }
};

TEST_F(SafeMoveTest, RefusedRenameCopiesRenamesFlushesThenDeletes) {
  OtherFileSystem();
  Mover.MoveAll();
  std::vector<std::string> expected;
  for (const std::string& suffix : {std::string(), std::string(".meta")}) {
    const std::string source = Audio + suffix;
    const std::string dest = NativePath("/queue/REC1.DSS") + suffix;
    const std::string temporary = NativePath("/queue/") + Mover.TemporaryName("REC1.DSS" + suffix);
    // For each file: the refused rename, a copy to a temporary name in the queue, a rename to the
    // final name, a flush of the queue folder, then deletion of the source. The audio goes through
    // all five steps before the meta starts.
    expected.insert(expected.end(),
                    {"rename " + source + " > " + dest + " refused",
                     "copy " + source + " > " + temporary, "rename " + temporary + " > " + dest,
                     "flush " + NativePath("/queue/"), "delete " + source});
  }
  EXPECT_EQ(Files.Calls, expected);
  EXPECT_EQ(Fake.ReadFile("/queue/REC1.DSS"), "audio data");
  EXPECT_EQ(Fake.ReadFile("/queue/REC1.DSS.meta"), "meta data");
  EXPECT_FALSE(Fake.FileExists(Audio));
  EXPECT_FALSE(Fake.FileExists(Meta));
  EXPECT_EQ(Moves, (std::vector<TMove>{{Audio, NativePath("/queue/REC1.DSS")},
                                       {Meta, NativePath("/queue/REC1.DSS.meta")}}));
}

// A named fault that is injected before the run; the name also becomes the test's name.
struct TCopyFault {
  const char* Name;
  std::function<void(SafeMoveTest&)> Inject;
};

void PrintTo(const TCopyFault& c, std::ostream* out) {
  *out << c.Name;
}

class CopyFaultTest : public SafeMoveTest, public ::testing::WithParamInterface<TCopyFault> {};

TEST_P(CopyFaultTest, FailedCopyKeepsTheSourceAndLeavesNoFinalName) {
  OtherFileSystem();
  GetParam().Inject(*this);
  // The failed audio stops its own companion too: both sources stay, and neither a temporary nor a
  // final name remains in the queue.
  ExpectFailure("Failed to move \"" + Audio + "\" to \"" + NativePath("/queue/REC1.DSS") + "\"",
                255);
  EXPECT_EQ(Fake.ReadFile(Audio), "audio data");
  EXPECT_EQ(Fake.ReadFile(Meta), "meta data");
  EXPECT_THAT(Names("/queue"), ElementsAre());
  EXPECT_TRUE(Moves.empty());

  // Once the fault is gone, the next run moves everything.
  Fake.ClearFailures();
  // ShortCopies belongs to the recorder, so ClearFailures does not reset it.
  Files.ShortCopies = false;
  Mover.MoveAll();
  EXPECT_THAT(Names("/queue"), ElementsAre("REC1.DSS", "REC1.DSS.meta"));
  EXPECT_EQ(Fake.ReadFile("/queue/REC1.DSS"), "audio data");
  EXPECT_THAT(Names("/rec/VOICE"), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFaultTest,
    ::testing::Values(
        TCopyFault{"CopyBreaksOff",
                   [](SafeMoveTest& t) { t.Fake.FailOn(t.Audio, TFakeFsOp::Copy); }},
        TCopyFault{"CopyComesUpShort", [](SafeMoveTest& t) { t.Files.ShortCopies = true; }},
        TCopyFault{"CopyCannotTakeItsName",
                   [](SafeMoveTest& t) { t.Fake.FailOn(t.Temporary, TFakeFsOp::Rename); }},
        TCopyFault{"TargetCannotBeFlushed",
                   [](SafeMoveTest& t) { t.Fake.FailOn("/queue/", TFakeFsOp::Flush); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SafeMoveTest, VanishingSourceIsAClearFailure) {
  // The recorder is pulled out just as the move starts.
  Files.BeforeRename = [this](const std::string& from) {
    // The audio disappears just before the first rename of the run.
    if (from == Audio) Fake.DeleteFile(Audio);
  };
  ExpectFailure("Failed to move \"" + Audio + "\" to \"" + NativePath("/queue/REC1.DSS") + "\"",
                255);
  // Nothing reaches the queue, and the audio's companion is left untouched.
  EXPECT_THAT(Names("/queue"), ElementsAre());
  EXPECT_EQ(Fake.ReadFile(Meta), "meta data");
}

TEST_F(SafeMoveTest, UndeletableSourceIsReportedAndExistsOnlyOnce) {
  // A locked recording, and an ordinary one listed after it.
  const std::string other = NativePath("/rec/VOICE/REC2.DSS");
  // REC2.DSS is listed after REC1.DSS and moves normally through the copy path.
  Fake.DefineContents({{other, "other audio"}});
  OtherFileSystem();
  Fake.FailOn(other, TFakeFsOp::Rename);
  Fake.FailOn(Audio, TFakeFsOp::Delete);
  // Each of three runs reports the same failure; the copy of the undeletable audio is removed each
  // time, so it never exists in both places and no copies pile up.
  for (int read = 0; read < 3; ++read) {
    ExpectFailure("File \"" + Audio + "\" still exists in original folder (failed to move to \"" +
                      NativePath("/queue/REC1.DSS") + "\")",
                  256);
    EXPECT_THAT(Names("/queue"), ElementsAre("REC2.DSS")) << "read " << read;
    EXPECT_EQ(Fake.ReadFile(Audio), "audio data");
  }
  EXPECT_EQ(Fake.ReadFile("/queue/REC2.DSS"), "other audio");
  // REC2 is reported once, on the first run only.
  EXPECT_EQ(Moves, (std::vector<TMove>{{other, NativePath("/queue/REC2.DSS")}}));
}

TEST_F(SafeMoveTest, LinksOnTheRecorderAreNotFollowed) {
  // Links to an outside file, an outside folder and the folder itself must all be ignored.
  Fake.DefineContents({{"/home/someone/private.mp3", "private"}});
  Fake.DefineLink("/rec/VOICE/link", "/home/someone");
  Fake.DefineLink("/rec/VOICE/song.mp3", "/home/someone/private.mp3");
  Fake.DefineLink("/rec/VOICE/loop1", ".");
  Fake.DefineLink("/rec/VOICE/loop2", ".");
  Mover.MoveAll();
  EXPECT_THAT(Names("/queue"), ElementsAre("REC1.DSS", "REC1.DSS.meta"));
  EXPECT_EQ(Fake.ReadFile("/home/someone/private.mp3"), "private");
  EXPECT_EQ(Moves.size(), 2u);
}

TEST_F(SafeMoveTest, AFileGoneWhileTheOriginStaysIsSkipped) {
  const std::string other = NativePath("/rec/VOICE/REC2.DSS");
  Fake.DefineContents({{other, "other"}, {"/rec/VOICE/REC3.DSS", "third"}});
  // Deleting REC2 while the origin is still present makes its later move a skip, not a failure,
  // and REC3 still moves.
  Files.BeforeRename = [&](const std::string& from) {
    if (from == Audio) Fake.DeleteFile(other);
  };
  Mover.MoveAll();
  EXPECT_THAT(Names("/queue"), ElementsAre("REC1.DSS", "REC1.DSS.meta", "REC3.DSS"));
}

TEST_F(SafeMoveTest, AnOriginPulledOutBetweenTwoFilesIsRaisedNotSkipped) {
  Fake.DefineContents({{"/rec/VOICE/REC2.DSS", "second"}, {"/rec/VOICE/REC3.DSS", "third"}});
  // After the first file and its companion, the whole recorder goes.
  Mover.SetOnMove([this](TfileMover&, const std::string& source, const std::string& dest) {
    Moves.push_back({source, dest});
    // After the audio's companion moves, the whole origin is renamed away.
    if (source == Meta) Fake.RenameFile("/rec", "/pulled");
  });
  EXPECT_THROW(Mover.MoveAll(), EFileMoverError);
  EXPECT_THAT(Names("/queue"), ElementsAre("REC1.DSS", "REC1.DSS.meta"));
  EXPECT_THAT(Names("/pulled/VOICE"), ElementsAre("REC2.DSS", "REC3.DSS"));
}

TEST_F(SafeMoveTest, AFailedFileDoesNotHoldBackTheOnesAfterIt) {
  const std::string second = NativePath("/rec/VOICE/REC2.DSS");
  Fake.DefineContents({{second, "second"}});
  OtherFileSystem();
  // REC2's copy path works while REC1's copy fails. REC2 still moves and the failure is raised
  // afterwards.
  Fake.FailOn(second, TFakeFsOp::Rename);
  Fake.FailOn(Audio, TFakeFsOp::Copy);
  ExpectFailure("Failed to move \"" + Audio + "\"", 255);
  EXPECT_THAT(Names("/queue"), ElementsAre("REC2.DSS"));
  EXPECT_EQ(Fake.ReadFile(Audio), "audio data");
  EXPECT_EQ(Fake.ReadFile(Meta), "meta data");
}

TEST_F(SafeMoveTest, FailedCompanionKeepsTheMovesBeforeIt) {
  OtherFileSystem();
  // The audio moves first, so that move stands when its companion fails.
  Fake.FailOn(Meta, TFakeFsOp::Copy);
  ExpectFailure("Failed to move \"" + Meta + "\" to \"" + NativePath("/queue/REC1.DSS.meta") + "\"",
                255);
  EXPECT_THAT(Names("/queue"), ElementsAre("REC1.DSS"));
  EXPECT_EQ(Fake.ReadFile(Meta), "meta data");
  EXPECT_EQ(Moves, (std::vector<TMove>{{Audio, NativePath("/queue/REC1.DSS")}}));
}

TEST_F(SafeMoveTest, NextMoveAllRemovesOnlyTheCopiesThisComputerLeft) {
  ASSERT_EQ(Mover.TemporaryName("REC9.DSS"), "~drpc_WS01~REC9.DSS.part");
  // Only regular files in the target that start with this computer's prefix and end in .part are
  // removed. Another computer's prefix, a shorter or missing prefix, a name without .part, a
  // folder with a matching name and a matching file in the origin all stay.
  Fake.DefineContents({{"/queue/~drpc_WS01~REC9.DSS.part", "half"},
                       {"/queue/~drpc_WS01~REC9.DSS.meta.part", "ha"},
                       {"/queue/~drpc_WS02~REC7.DSS.part", "another computer's, in flight"},
                       {"/queue/~drpc_WS0~REC6.DSS.part", "another computer's"},
                       {"/queue/~drREC5.DSS.part", "theirs"},
                       {"/queue/keep.part", "theirs"},
                       {"/queue/~drpc_WS01~notes.txt", "theirs"},
                       {"/queue/~drpc_WS01~dir.part/", ""},
                       {"/rec/~drpc_WS01~OWN.DSS.part", "not the target"}});
  Mover.MoveAll();
  EXPECT_THAT(Names("/queue"),
              ElementsAre("REC1.DSS", "REC1.DSS.meta", "keep.part", "~drREC5.DSS.part",
                          "~drpc_WS01~dir.part", "~drpc_WS01~notes.txt", "~drpc_WS02~REC7.DSS.part",
                          "~drpc_WS0~REC6.DSS.part"));
  EXPECT_TRUE(Fake.FileExists("/rec/~drpc_WS01~OWN.DSS.part"));
}

}  // namespace
