/*
 * Tests the session log: where its file is placed, how session, timestamped, tagged and exception
 * lines look, how it behaves when folders or writes fail, how a log past the size limit is packed
 * into numbered archives, and that lines from many threads all arrive whole. The first group runs
 * against a fake platform whose clock, system facts and in-memory files each test sets; the second
 * runs on real files in a temporary folder. Each test opens a session with SessionLogBegin and the
 * fixtures' TearDown ends it and resets the log's global settings, so no state passes from one
 * test to the next. Archived logs are read back with zlib by a small reader written apart from the
 * package writer.
 */
#include "lib/OvLog.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/TObject.h"
#include "platform/WritePlaces.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// The lines of a log text; each must end with CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each CR LF ends a line and start jumps past its two bytes, so "a\r\nb\r\n" gives {"a", "b"}
  // and leaves start equal to the text's size.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // Bytes after the last CR LF would be a line without its ending; the test fails, but the
  // complete lines are still returned so later checks can run.
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

// ---- Formats, against the fake platform ----

class OvLogTest : public testing::Test {
 protected:
  // A fixed clock makes every time prefix predictable: with the fake's own locale settings
  // 2026-12-08 14:05:09.042 gives "Tue 26/12/08 14:05:09.042", the prefix the tests below expect.
  void SetUp() override { P.Clock.SetNow(EncodeDateTime(2026, 12, 8, 14, 5, 9, 42)); }
  // Echo, the open session and the write places are global settings of the log, so they are reset
  // here even when a test stopped midway.
  void TearDown() override {
    SetLogEcho(false);
    SessionLogEnd();
    SetWritePlaces(std::nullopt);
  }

  // Starts the session and keeps the log's name, so that the end line can be read too.
  void Begin() {
    // The platform's facts must be set before this call, as the log's file name is worked out when
    // the session begins.
    SessionLogBegin();
    // Kept apart because SessionLogEnd clears LogFileName, as LinesOutsideASessionAreNotKept
    // checks, and the end line must still be readable.
    FLogFile = LogFileName;
  }
  // Reads the whole log from the fake file system through the kept name, so it also works after
  // the session has ended.
  std::vector<std::string> Lines() { return SplitLines(P.Files.ReadFile(FLogFile)); }

  // The fake platform whose clock, system facts and files each test sets and then reads back.
  TFakePlatform P;

 private:
  std::string FLogFile;
};

// One executable path and the full log file name it must produce.
struct TLogNameCase {
  std::string ExePath;
  std::string LogFile;
};

// Lets gtest name a failing case by its executable path.
void PrintTo(const TLogNameCase& c, std::ostream* out) {
  *out << c.ExePath;
}

class OvLogNameTest : public OvLogTest, public testing::WithParamInterface<TLogNameCase> {};

// Only the begin line is in a new log, and it carries no time prefix.
TEST_P(OvLogNameTest, LogLivesInLogsBesideTheExecutable) {
  P.System.Facts.ExePath = GetParam().ExePath;
  Begin();
  EXPECT_EQ(LogFileName, GetParam().LogFile);
  EXPECT_EQ(Lines(), std::vector<std::string>{"[SESSION BEGIN - 2026/12/08 14:05:09]"});
}

// A final three-character extension is dropped whatever its case and ".olog" is added; "tool.ab"
// keeps ".ab", and the dots in "v3.0.29" belong to a folder name and are left alone.
INSTANTIATE_TEST_SUITE_P(
    ExecutableNames, OvLogNameTest,
    testing::Values(
        // Linux executables carry no extension: the name gets ".olog".
        TLogNameCase{NativePath("/opt/dockrelay/dockrelay"),
                     NativePath("/opt/dockrelay/logs/dockrelay.olog")},
        // A three-character extension is cut, whatever it is.
        TLogNameCase{NativePath("/opt/q/svcupdate.exe"), NativePath("/opt/q/logs/svcupdate.olog")},
        TLogNameCase{NativePath("/opt/q/DockRelay.EXE"), NativePath("/opt/q/logs/DockRelay.olog")},
        // Other extensions and dots in folder names stay.
        TLogNameCase{NativePath("/opt/q/tool.ab"), NativePath("/opt/q/logs/tool.ab.olog")},
        TLogNameCase{NativePath("/opt/v3.0.29/svcupdate"),
                     NativePath("/opt/v3.0.29/logs/svcupdate.olog")}));

// An installed program's log goes to the user's state folder that the platform chose.
TEST_F(OvLogTest, LogLivesInTheChosenLogsFolder) {
  // With BesideProgram false the log goes into the Logs folder given here, under the executable's
  // name without its folder.
  SetWritePlaces(TWritePlaces{.BesideProgram = false,
                              .Logs = NativePath("/home/ana/.local/state/dockrelay/logs/"),
                              .DefaultQueue = NativePath("/home/ana/q"),
                              .DrivesFolders = {}});
  Begin();
  EXPECT_EQ(LogFileName, NativePath("/home/ana/.local/state/dockrelay/logs/dockrelay.olog"));
  EXPECT_EQ(Lines(), std::vector<std::string>{"[SESSION BEGIN - 2026/12/08 14:05:09]"});
  // Nothing is created beside the executable once the write places point elsewhere.
  EXPECT_FALSE(P.Files.DirectoryExists(NativePath("/opt/dockrelay/logs")));
}

// One locale: the clock time, day names and separators, with the time prefix and begin line they
// must give.
struct TTimeCase {
  TDateTime Now;
  std::array<std::string, 7> DayNames;
  char DateSeparator, TimeSeparator;
  std::string Line, Begin;
};

void PrintTo(const TTimeCase& c, std::ostream* out) {
  *out << c.Line;
}

class OvLogTimeTest : public OvLogTest, public testing::WithParamInterface<TTimeCase> {};

TEST_P(OvLogTimeTest, TimestampsUseTheLocaleAndSessionLinesHaveNone) {
  const TTimeCase& c = GetParam();
  P.Clock.SetNow(c.Now);
  P.System.Facts.ShortDayNames = c.DayNames;
  P.System.Facts.DateSeparator = c.DateSeparator;
  P.System.Facts.TimeSeparator = c.TimeSeparator;
  Begin();
  // Turned on only after Begin, so the begin line is written without it; the end line below is
  // written while it is on.
  LogShowTime = true;
  LogLine("Generating heartbeat...");
  // Ending the session switches LogShowTime off again, and the end line carries no prefix even
  // though the option was on.
  SessionLogEnd();
  EXPECT_FALSE(LogShowTime);
  std::string end = c.Begin;
  // The 13 characters after the opening bracket are "SESSION BEGIN"; replacing them gives the end
  // line, with the same time because the fake clock does not move.
  end.replace(1, 13, "SESSION END");
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{c.Begin, c.Line + "  Generating heartbeat...", end}));
}

const std::array<std::string, 7> English = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<std::string, 7> Portuguese = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};

INSTANTIATE_TEST_SUITE_P(
    Locales, OvLogTimeTest,
    testing::Values(TTimeCase{EncodeDateTime(2026, 12, 8, 14, 5, 9, 42), English, '/', ':',
                              "Tue 26/12/08 14:05:09.042", "[SESSION BEGIN - 2026/12/08 14:05:09]"},
                    TTimeCase{EncodeDateTime(2001, 2, 3, 4, 5, 6, 7), Portuguese, '-', '.',
                              "sáb 01-02-03 04.05.06.007", "[SESSION BEGIN - 2001-02-03 04.05.06]"},
                    TTimeCase{EncodeDateTime(2027, 1, 3, 23, 59, 59, 999), English, '.', ':',
                              "Sun 27.01.03 23:59:59.999",
                              "[SESSION BEGIN - 2027.01.03 23:59:59]"}));

// The tag shows the name given to OV_CLASS_NAME, which here differs from the C++ class name.
class TSender : public TObject {
 public:
  OV_CLASS_NAME(TRecorderDetect)
};

// A sender whose TObject part does not start the object.
class TOtherBase {
 public:
  virtual ~TOtherBase() = default;
  int Field = 0;
};
// A tag that printed the TObject pointer itself would show a different number from &derived, which
// the test below tells apart.
class TDerivedSender : public TOtherBase, public TObject {
 public:
  OV_CLASS_NAME(TfileMover)
};

// A tag is "[name @address] text" with the address in decimal, and a null sender gives "[nil]";
// lines[0] is the begin line.
TEST_F(OvLogTest, TaggedLinesNameTheSenderAndItsAddress) {
  Begin();
  TSender sender;
  TDerivedSender derived;
  LogObjectLine(&sender, "Recorder in: E");
  LogObjectLine(&derived, "Moving");
  LogObjectLine(nullptr, "Starting service...");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "[TRecorderDetect @" + std::to_string(reinterpret_cast<intptr_t>(&sender)) +
                          "] Recorder in: E");
  // The address is that of the whole object, as the tag of the same object elsewhere shows it.
  EXPECT_EQ(lines[2],
            "[TfileMover @" + std::to_string(reinterpret_cast<intptr_t>(&derived)) + "] Moving");
  EXPECT_EQ(lines[3], "[nil] Starting service...");
}

// An exception writes five lines, each with the time prefix; a std::runtime_error is reported
// under the class "Exception", and an empty place still writes "An error ocurred in: " with its
// trailing blank.
TEST_F(OvLogTest, ExceptionBlockIsFiveLinesEachWithItsTimestamp) {
  Begin();
  LogShowTime = true;
  LogException(EInOutError("Disk full"), "");
  LogException(std::runtime_error("odd"), "RecorderRead");
  const std::string t = "Tue 26/12/08 14:05:09.042  ";
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "[SESSION BEGIN - 2026/12/08 14:05:09]",
                         t + "--- EXCEPTION ---",
                         t + "An error ocurred in: ",
                         t + "class: EInOutError",
                         t + "mesg.: Disk full",
                         t + "-----------------",
                         t + "--- EXCEPTION ---",
                         t + "An error ocurred in: RecorderRead",
                         t + "class: Exception",
                         t + "mesg.: odd",
                         t + "-----------------",
                     }));
}

// "before" precedes SessionLogBegin and "after" follows SessionLogEnd, and neither reaches the
// file.
TEST_F(OvLogTest, LinesOutsideASessionAreNotKept) {
  LogLine("before");
  Begin();
  SessionLogEnd();
  EXPECT_TRUE(LogFileName.empty());
  LogLine("after");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[SESSION BEGIN - 2026/12/08 14:05:09]",
                                               "[SESSION END - 2026/12/08 14:05:09]"}));
}

// A line only appends to a log that exists: once the file is deleted, logging does not bring it
// back.
TEST_F(OvLogTest, ARemovedLogIsNotRecreatedByALine) {
  Begin();
  const std::string file = LogFileName;
  ASSERT_TRUE(P.Files.DeleteFile(file));
  LogLine("lost");
  EXPECT_FALSE(P.Files.FileExists(file));
}

// When the logs folder cannot be created, each call below returns without throwing and no folder
// or file appears.
TEST_F(OvLogTest, WithoutALogsFolderEveryCallReturnsAndNothingIsWritten) {
  P.Files.FailOn("/opt/dockrelay/logs", TFakeFsOp::ForceDirectories);
  Begin();
  LogShowTime = true;
  LogLine("a line");
  LogObjectLine(nullptr, "tagged");
  LogException(EInOutError("x"), "here");
  RotateSessionLog();
  SessionLogEnd();
  EXPECT_FALSE(P.Files.DirectoryExists("/opt/dockrelay/logs"));
  EXPECT_FALSE(P.Files.FileExists("/opt/dockrelay/logs/dockrelay.olog"));
}

// A failed append drops only that line; the session goes on and the next line is written.
TEST_F(OvLogTest, AFailingAppendLosesOnlyThatLine) {
  Begin();
  P.Files.FailOn(LogFileName, TFakeFsOp::Append);
  LogLine("lost");
  P.Files.ClearFailures();
  LogLine("kept");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[SESSION BEGIN - 2026/12/08 14:05:09]", "kept"}));
}

// With echo on, each line also goes to standard error with the same time prefix but ending in LF
// rather than CR LF; the file still gets both lines after its begin line, three in all.
TEST_F(OvLogTest, EchoWritesEveryLineToStandardErrorToo) {
  Begin();
  SetLogEcho(true);
  LogShowTime = true;
  testing::internal::CaptureStderr();
  LogLine("Starting service...");
  LogObjectLine(nullptr, "x");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed,
            "Tue 26/12/08 14:05:09.042  Starting service...\n"
            "Tue 26/12/08 14:05:09.042  [nil] x\n");
  EXPECT_EQ(Lines().size(), 3u);
}

// ---- Archiving and concurrency, on real files ----

constexpr size_t Limit = 5000000;

// Reads the file as bytes through the shared test helper.
std::string ReadBytes(const fs::path& path) {
  return ::ReadBytes(path.string());
}

void WriteBytes(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Little-endian, the order the package header uses: bytes 01 02 00 00 give 513.
uint32_t UInt32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::string Inflate(const std::string& bytes, size_t offset, size_t compSize, size_t size) {
  // One spare byte past size makes a stream that inflates to more than announced show up as an
  // error or as a longer result.
  std::string out(size + 1, '\0');
  uLongf length = out.size();
  EXPECT_LE(offset + compSize, bytes.size());
  // An offset past the end returns empty text, so the reader never reads beyond the buffer.
  if (offset + compSize > bytes.size()) return "";
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(bytes.data() + offset), compSize),
            Z_OK);
  out.resize(length);
  return out;
}

// The one entry of an archive's bytes, read independently of the writer: header, index, entry.
std::string ArchivedLogIn(const std::string& bytes) {
  // 54 bytes is the fixed header; anything shorter cannot be a package.
  if (bytes.size() < 54) {
    ADD_FAILURE() << "no package";
    return "";
  }
  // Bytes 26 to 29 hold the package's total size, which must equal the file's size.
  EXPECT_EQ(UInt32At(bytes, 26), bytes.size());
  // The header gives the index's offset at 42, its compressed size at 50 and its inflated size at
  // 46.
  const std::string index =
      Inflate(bytes, UInt32At(bytes, 42), UInt32At(bytes, 50), UInt32At(bytes, 46));
  std::map<std::string, size_t> numbers;
  for (const std::string& line : SplitLines(index)) {
    // Index lines look like "<name>\offset=54"; with a single entry, each field's number is that
    // entry's.
    for (const char* field : {"\\offset=", "\\size=", "\\compsize="}) {
      size_t at = line.find(field);
      if (at != std::string::npos) numbers[field] = std::stoul(line.substr(at + strlen(field)));
    }
  }
  return Inflate(bytes, numbers["\\offset="], numbers["\\compsize="], numbers["\\size="]);
}

std::string ArchivedLog(const fs::path& path) {
  // Adds the archive's path to any failure reported while reading it.
  SCOPED_TRACE(path.string());
  return ArchivedLogIn(ReadBytes(path));
}

// A disk that fills up while the log's package is finished: the package is refused and the log
// it was to hold is kept, and archived by the next run.
TEST_F(OvLogTest, ALogWhosePackageCannotBeFinishedIsKeptForTheNextRun) {
  // A log one byte over the limit makes the next line archive it: the log is renamed to <log>.txt,
  // packed into .0.ovz, and a new log receives the line.
  Begin();
  const std::string log = LogFileName, packed = log + ".txt";
  const std::string newest = log + ".0.ovz", older = log + ".1.ovz";
  const std::string full(Limit + 1, 'f');
  P.Files.WriteFile(log, full);
  // A failed close makes the package's finish fail; the unfinished .0.ovz is removed while
  // <log>.txt keeps the old content.
  P.Files.FailOn(newest, TFakeFsOp::Close);
  LogLine("a");
  EXPECT_EQ(P.Files.ReadFile(packed), full);
  EXPECT_FALSE(P.Files.FileExists(newest)) << "no unfinished package is kept";
  EXPECT_EQ(P.Files.ReadFile(log), "a\r\n");

  P.Files.ClearFailures();
  // With the disk sound again, the leftover <log>.txt and then the current log are archived, so
  // after the shift the older content sits in .1, "a\r\n" in .0, and the live log is left empty.
  RotateSessionLog();
  EXPECT_FALSE(P.Files.FileExists(packed));
  EXPECT_EQ(ArchivedLogIn(P.Files.ReadFile(older)), full);
  EXPECT_EQ(ArchivedLogIn(P.Files.ReadFile(newest)), "a\r\n");
  EXPECT_EQ(P.Files.ReadFile(log), "");
}

// The native file system and clock in a temporary program folder; the executable's path (and so
// the log's place) comes from a fake system information.
class OvLogFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The native file system and clock are put in place; only the system facts are replaced below.
    FNative.emplace(std::nullopt);
    FSystem.Facts.ExePath = (FFolder / "svcupdate").string();
    // Makes the executable appear to live in the temporary folder, so the log lands in its logs
    // subfolder.
    Platform().System = &FSystem;
    Log = FFolder / "logs" / "svcupdate.olog";
  }
  // The session ends while the native platform still exists, so its end line goes to the real
  // file.
  void TearDown() override {
    SessionLogEnd();
    LogShowTime = false;
    FNative.reset();
  }

  // Archive n is "<log>.<n>.ovz", with .0 the newest.
  fs::path Archive(int n) const { return Log.string() + "." + std::to_string(n) + ".ovz"; }
  fs::path Folder(const std::string& name) const { return FFolder / name; }

  fs::path Log;

 private:
  // Its own folder, apart from any other run of the same test.
  TTempFolder FTemp{"ovlog"};
  // Initialised after FTemp, since members are initialised in declaration order.
  fs::path FFolder = FTemp.Path();
  // Optional so the native platform is created in SetUp and removed in TearDown.
  std::optional<TNativePlatform> FNative;
  TFakeSystemInfo FSystem;
};

// The size is checked before a line is appended and only a log larger than Limit is packed: a log
// of exactly Limit bytes takes "a" and grows to Limit + 3, then "b" packs all of it and starts a
// new log.
TEST_F(OvLogFilesTest, ALogOfExactlyTheLimitIsArchivedOnlyOnceItIsPast) {
  SessionLogBegin();
  ASSERT_EQ(LogFileName, Log.string());
  const std::string full(Limit, 'x');
  WriteBytes(Log, full);
  LogLine("a");
  EXPECT_FALSE(fs::exists(Archive(0)));
  EXPECT_EQ(fs::file_size(Log), Limit + 3);
  LogLine("b");
  EXPECT_EQ(ReadBytes(Log), "b\r\n");
  EXPECT_EQ(ArchivedLog(Archive(0)), full + "a\r\n");
  // The intermediate <log>.txt is removed after packing, and no .1 appears when no archive existed
  // before.
  EXPECT_FALSE(fs::exists(Log.string() + ".txt"));
  EXPECT_FALSE(fs::exists(Archive(1)));
}

class OvLogRotationTest : public OvLogFilesTest,
                          public testing::WithParamInterface<std::vector<int>> {};

// Archives present before the run get distinct contents; after it each has moved up by one, the
// oldest (.6) is gone and .0 holds the log that passed the limit.
TEST_P(OvLogRotationTest, ArchivesMoveUpByOneAndTheOldestGoes) {
  SessionLogBegin();
  // These files hold only text naming their number, so after the shift each shows where it came
  // from.
  for (int n : GetParam()) WriteBytes(Archive(n), "archive " + std::to_string(n));
  const std::string full(Limit + 1, 'y');
  WriteBytes(Log, full);
  LogLine("trigger");

  EXPECT_EQ(ReadBytes(Log), "trigger\r\n");
  EXPECT_EQ(ArchivedLog(Archive(0)), full);
  // Archive n must exist exactly when n - 1 existed before, holding that file's text; an old .6 is
  // dropped, so nothing reaches .7.
  for (int n = 1; n <= 6; ++n) {
    const bool wasPresent =
        std::find(GetParam().begin(), GetParam().end(), n - 1) != GetParam().end();
    EXPECT_EQ(fs::exists(Archive(n)), wasPresent) << n;
    if (wasPresent) {
      EXPECT_EQ(ReadBytes(Archive(n)), "archive " + std::to_string(n - 1));
    }
  }
  EXPECT_FALSE(fs::exists(Archive(7)));
}

// Cases: no archives, all seven, gaps, only the oldest, which is just dropped, and gaps that
// include the oldest.
INSTANTIATE_TEST_SUITE_P(Archives, OvLogRotationTest,
                         testing::Values(std::vector<int>{}, std::vector<int>{0, 1, 2, 3, 4, 5, 6},
                                         std::vector<int>{0, 2, 5}, std::vector<int>{6},
                                         std::vector<int>{1, 3, 6}));

TEST_F(OvLogFilesTest, ALogThatCannotBeMovedAsideLeavesTheArchivesAlone) {
  SessionLogBegin();
  WriteBytes(Archive(0), "archive 0");
  WriteBytes(Archive(1), "archive 1");
  // A non-empty folder in the way of <log>.txt makes the rename fail.
  const fs::path blocker = Log.string() + ".txt";
  fs::create_directories(blocker);
  WriteBytes(blocker / "keep", "k");
  const std::string full(Limit + 1, 'z');
  WriteBytes(Log, full);

  // With the log unable to move aside, nothing rotates and the line is appended to the oversized
  // log.
  LogLine("still written");
  EXPECT_EQ(ReadBytes(Log), full + "still written\r\n");
  EXPECT_EQ(ReadBytes(Archive(0)), "archive 0");
  EXPECT_EQ(ReadBytes(Archive(1)), "archive 1");
  EXPECT_FALSE(fs::exists(Archive(2)));

  // Once the way is free, the next line archives.
  fs::remove_all(blocker);
  // The log is still over the limit, so this line archives it together with "still written".
  LogLine("next");
  EXPECT_EQ(ReadBytes(Log), "next\r\n");
  EXPECT_EQ(ArchivedLog(Archive(0)), full + "still written\r\n");
  EXPECT_EQ(ReadBytes(Archive(1)), "archive 0");
  EXPECT_EQ(ReadBytes(Archive(2)), "archive 1");
}

TEST_F(OvLogFilesTest, AnArchiveThatCannotBeWrittenStillLeavesALiveLog) {
  SessionLogBegin();
  // A folder in the way of <log>.0.ovz: the package cannot be created.
  fs::create_directories(Archive(0) / "keep");
  // The log is renamed before packing fails, so <log>.txt keeps its content and a new log gets the
  // line.
  WriteBytes(Log, std::string(Limit + 1, 'w'));
  LogLine("written");
  EXPECT_EQ(ReadBytes(Log), "written\r\n");
  EXPECT_EQ(ReadBytes(Log.string() + ".txt"), std::string(Limit + 1, 'w'));
}

TEST_F(OvLogFilesTest, AFileInThePlaceOfTheLogsFolderMeansNoLog) {
  // A regular file named "logs" stops the log; each call must return and leave that file as it
  // was.
  WriteBytes(Folder("logs"), "not a folder");
  SessionLogBegin();
  LogLine("a line");
  LogException(EInOutError("x"), "");
  RotateSessionLog();
  SessionLogEnd();
  EXPECT_EQ(ReadBytes(Folder("logs")), "not a folder");
}

// Many threads log at once, enough to pass the limit while they do: every line must arrive
// exactly once, whole, and in each thread's order, in the archives or the live log.
TEST_F(OvLogFilesTest, ConcurrentLinesAreNeitherLostNorInterleaved) {
  // Each line is the 27-byte time prefix, about 9 bytes of label, 250 dots and CR LF, roughly 288
  // bytes; 20000 of them make about 5.8 MB, past Limit at least once.
  constexpr int Threads = 8;
  constexpr int LinesEach = 2500;
  const std::string padding(250, '.');
  SessionLogBegin();
  // The time prefix lengthens the lines; the parse below skips it by searching for the two blanks
  // before the text.
  LogShowTime = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < LinesEach; ++i)
        LogLine("T" + std::to_string(t) + " L" + std::to_string(i) + " " + padding);
    });
  }
  for (std::thread& thread : threads) thread.join();
  LogShowTime = false;

  std::string all;
  // Archives are read from .6 down to .0 and then the live log, which puts the parts back in the
  // order they were written.
  for (int n = 6; n >= 0; --n)
    if (fs::exists(Archive(n))) all += ArchivedLog(Archive(n));
  EXPECT_TRUE(fs::exists(Archive(0))) << "the limit was never passed";
  all += ReadBytes(Log);

  std::vector<int> next(Threads, 0);
  int sessionLines = 0;
  for (const std::string& line : SplitLines(all)) {
    // The begin line must appear once, in the oldest part.
    if (line.rfind("[SESSION BEGIN - ", 0) == 0) {
      ++sessionLines;
      continue;
    }
    int t = -1, i = -1, used = 0;
    const size_t text = line.find("  T");
    ASSERT_NE(text, std::string::npos) << line;
    // %n records how far the scan got, so the rest of the line must be exactly the padding; a cut
    // or merged line fails here.
    ASSERT_EQ(std::sscanf(line.c_str() + text, "  T%d L%d %n", &t, &i, &used), 2) << line;
    ASSERT_TRUE(t >= 0 && t < Threads) << line;
    // Each thread's numbers must follow on without gaps or repeats, across archives and live log.
    EXPECT_EQ(i, next[t]) << line;
    EXPECT_EQ(line.substr(text + used), padding) << line;
    next[t] = i + 1;
  }
  EXPECT_EQ(sessionLines, 1);
  // Each thread's last line arrived too.
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(next[t], LinesEach) << "thread " << t;
}

}  // namespace
