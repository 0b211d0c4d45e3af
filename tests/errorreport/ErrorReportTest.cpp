/*
 * Exercises TOvErrorReporter by calling ReportError or NewReportId and reading back what lands in
 * the logs folder beside the program: the exact bytes, the XML elements, the file name, and the
 * posts made by the uploader that each report starts. The fixture points the platform's files,
 * HTTP client and system facts at recording or fake objects. It saves the global AppInfo and
 * BuildInfo before changing them and restores them only after the uploader thread has ended. This
 * keeps each test's globals and background pass from reaching the next test. Parameterised suites
 * cover the kinds of failure passed in and the label part of report ids.
 */
#include "errorreport/OvErrorReporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NativeBackend.h"
#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "platform/Exception.h"
#include "platform/WritePlaces.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

// The real file system, keeping a record of the writes and renames, and failing every write
// when told to (a full disk: the first half of the data fits).
class TRecordingFiles : public TNativeFileSystem {
 public:
  // One entry per WriteFile or RenameFile call, holding file names only, so tests can compare them
  // with a report name without the temporary folder's path.
  std::vector<std::string> Calls;
  bool FailWrites = false;

  void WriteFile(const std::string& path, const std::string& data) override {
    Calls.push_back("write " + fs::path(path).filename().string());
    // With FailWrites off, the call goes straight to the real file system and nothing throws.
    if (!FailWrites) return TNativeFileSystem::WriteFile(path, data);
    // Half of the data really reaches the disk before the throw, leaving a partial file behind; a
    // 100-byte report leaves 50 bytes.
    TNativeFileSystem::WriteFile(path, data.substr(0, data.size() / 2));
    throw EInOutError("Disk full");
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    // Recorded as "rename <from> > <to>", both as bare file names.
    Calls.push_back("rename " + fs::path(from).filename().string() + " > " +
                    fs::path(to).filename().string());
    return TNativeFileSystem::RenameFile(from, to);
  }
};

// The program runs from a fresh folder with the real file system, a fixed clock (2026-12-08
// 01:15:00) and the service program's identification. The uploader that each report starts
// meets a server that refuses every connection, so reports stay where they were written.
class ErrorReportTest : public ::testing::Test {
 protected:
  // The globals are copied in the initialiser list, before the body changes them, so the
  // destructor can put them back. With ExePath directly inside the temporary folder, reports go to
  // Folder.Path() + "logs/", which is what Logs() returns.
  ErrorReportTest() : FSavedAppInfo(AppInfo), FSavedBuildInfo(BuildInfo) {
    Platform().Files = &Files;
    Platform().Http = &Http;
    Fake.System.Facts.ExePath = Folder.Path() + "dockrelay";
    Fake.System.Facts.OSVersionText = "Debian GNU/Linux 12 (bookworm) ";
    Fake.System.Facts.RegisteredOrganization = "ACME & Sons";
    Fake.System.Facts.RegisteredOwner = "Front Desk";
    Fake.System.Facts.ComputerName = "WS01";
    Fake.System.Facts.UserName = "author";
    Fake.System.Facts.BiosName = "";
    Fake.Clock.SetNow(EncodeDateTime(2026, 12, 8, 1, 15, 0));
    AppInfo = {"???", "", "3.0.29.0", "dockrelay", "dalwendockrelay3"};
    // Each line becomes one misc element, split at its first '='.
    BuildInfo.Lines = {"Builder Version=17.0", "Builder Platform=WIN32/x86",
                       "Builder Settings=MG, Asrt"};
  }
  ~ErrorReportTest() override {
    // The pass started by a report may still be running and using Files and Http, which are
    // destroyed with the fixture, so it is waited for before anything is torn down.
    WaitForErrorUploader();
    AppInfo = FSavedAppInfo;
    BuildInfo = FSavedBuildInfo;
  }

  // Ends with a slash so file names can be appended directly.
  std::string Logs() const { return Folder.Path() + "logs/"; }

  // Names of the files in the logs folder, sorted.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    // A missing folder yields an empty list instead of a directory_iterator exception.
    if (fs::is_directory(Logs()))
      for (const auto& entry : fs::directory_iterator(Logs()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one report written; fails the test when there is not exactly one.
  std::string OnlyReport() {
    const std::vector<std::string> names = LogFiles();
    // EXPECT rather than ASSERT, so the caller carries on; with several reports it returns the
    // first in sorted order, with none an empty name.
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::string() : names.front();
  }

  pugi::xml_node Parse(pugi::xml_document& document, const std::string& name) {
    // A file that is not well-formed XML fails the test. If the root is not orvaneErrorReport,
    // child() returns an empty node whose children and values are empty, so later checks fail
    // instead of crashing.
    const pugi::xml_parse_result result = document.load_file((Logs() + name).c_str());
    EXPECT_TRUE(result) << result.description();
    return document.child("orvaneErrorReport");
  }

  TTempFolder Folder;
  TFakePlatform Fake;
  TRecordingFiles Files;
  TFakeHttpClient Http;

 private:
  TAppInfo FSavedAppInfo;
  TStringList FSavedBuildInfo;
};

TEST_F(ErrorReportTest, WritesTheWholeReportIntoANewLogsFolder) {
  // The folder must not exist yet, so the report itself has to create it.
  ASSERT_FALSE(fs::exists(Logs()));
  // "Ré" in native text: UTF-8 on Linux, Windows-1252 on Windows; the report holds it as "&#xE9;".
  const EInOutError failure("Cannot read <E:\\VOICE> & Ré");

  TOvErrorReporter::ReportError(&failure, "RecorderRead");

  const std::string name = OnlyReport();
  std::smatch match;
  // Group 1 is the id without ".overror"; it must also appear inside the report and at the end of
  // the post URL.
  ASSERT_TRUE(std::regex_match(
      name, match,
      std::regex(R"((err_dalwendockrelay3_3\.0\.29\.0_20261208\.011500\.(\d{4}))\.overror)")));
  const std::string id = match[1];
  // The random part is drawn from 1024..2047, so it always has exactly four digits.
  EXPECT_GE(std::stoi(match[2]), 1024);
  EXPECT_LE(std::stoi(match[2]), 2047);
  EXPECT_EQ(ReadBytes(Logs() + name),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<orvaneErrorReport>\r\n"
            "  <message>Cannot read &lt;E:\\VOICE&gt; &amp; R&#xE9;</message>\r\n"
            "  <class>EInOutError</class>\r\n"
            "  <comment>RecorderRead</comment>\r\n"
            "  <error-uniqueid>" +
                id +
                "</error-uniqueid>\r\n"
                "  <appid>\r\n"
                "    <appid>\?\?\?</appid>\r\n"
                "    <apprel/>\r\n"
                "    <version>3.0.29.0</version>\r\n"
                "    <exename>dockrelay</exename>\r\n"
                "    <ws1id>dalwendockrelay3</ws1id>\r\n"
                "  </appid>\r\n"
                "  <misc>\r\n"
                "    <builderversion>17.0</builderversion>\r\n"
                "    <builderplatform>WIN32/x86</builderplatform>\r\n"
                "    <buildersettings>MG, Asrt</buildersettings>\r\n"
                "  </misc>\r\n"
                "  <windows>\r\n"
                "    <version>Debian GNU/Linux 12 (bookworm) </version>\r\n"
                "    <rcompany>ACME &amp; Sons</rcompany>\r\n"
                "    <ruser>Front Desk</ruser>\r\n"
                "    <pc>WS01</pc>\r\n"
                "    <un>author</un>\r\n"
                "    <biosname/>\r\n"
                "  </windows>\r\n"
                "</orvaneErrorReport>\r\n");

  // Written under a name the uploader does not list, then renamed into place.
  EXPECT_THAT(Files.Calls,
              ElementsAre("write " + name + ".tmp", "rename " + name + ".tmp > " + name));
  // The uploader was started and tried this report (the server refused, so it stays).
  WaitForErrorUploader();
  // Exactly one attempt. The refused report then stays in the folder, as the last check confirms.
  const std::vector<THttpRequest> posts = Http.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0].Url, ::testing::EndsWith("/errorreport.php?id=" + id));
  EXPECT_EQ(LogFiles(), std::vector<std::string>{name});
}

// Failure is null for the case without an exception. Message and ClassName are the values expected
// back from the parsed report.
struct TFailureCase {
  const char* Name;
  std::shared_ptr<std::exception> Failure;
  std::string Comment;
  std::string Message;
  std::string ClassName;
};

// Lets gtest show a case by its name instead of dumping the exception pointer.
void PrintTo(const TFailureCase& test, std::ostream* out) {
  *out << test.Name;
}

class ErrorReportFailureTest : public ErrorReportTest,
                               public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(ErrorReportFailureTest, MessageClassAndCommentReadBack) {
  const TFailureCase& test = GetParam();
  // get() yields null for the case without a failure, which ReportError must accept.
  TOvErrorReporter::ReportError(test.Failure.get(), test.Comment);

  pugi::xml_document document;
  const pugi::xml_node root = Parse(document, OnlyReport());
  std::vector<std::string> names;
  for (const pugi::xml_node child : root.children()) names.push_back(child.name());
  std::vector<std::string> expected = {"message", "class", "comment", "error-uniqueid",
                                       "appid",   "misc",  "windows"};
  // Index 2 is "comment": an empty comment drops the element entirely rather than writing it
  // empty. child_value of a missing element is "", so the comment check below still holds.
  if (test.Comment.empty()) expected.erase(expected.begin() + 2);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(root.child_value("message"), test.Message);
  EXPECT_EQ(root.child_value("class"), test.ClassName);
  EXPECT_EQ(root.child_value("comment"), test.Comment);
}

// A null failure is reported with message "-not an exception-" and class "null". An exception of
// the program's own types keeps its class name, while a plain std::exception-derived one is
// reported as "Exception". Quotes are escaped or not as XML allows, but they read back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorReportFailureTest,
    ::testing::Values(TFailureCase{"NoFailureNoComment", nullptr, "", "-not an exception-", "null"},
                      TFailureCase{"OwnException", std::make_shared<EAssertionFailed>("x < y && z"),
                                   "RecorderDetect", "x < y && z", "EAssertionFailed"},
                      TFailureCase{"OtherException",
                                   // Native text in, read back by the XML parser as UTF-8.
                                   std::make_shared<std::runtime_error>("\"quoted\" 'text' > Ré"),
                                   "FinalSend", "\"quoted\" 'text' > R\xC3\xA9", "Exception"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ErrorReportTest, EveryBuildInfoEntryBecomesAMiscElement) {
  // Names are lowercased and characters such as spaces, ':', '/', '\\', '<' and '>' are dropped,
  // while '-' is kept. Only the first '=' splits, so "A:b/c\\d<e>f g=x=y" gives element abcdefg
  // with value x=y. Order follows BuildInfo.Lines.
  BuildInfo.Lines = {"Builder Platform=WIN32/x86", "config-location=Sala 3", "A:b/c\\d<e>f g=x=y",
                     "Builder Version=17.0"};

  TOvErrorReporter::ReportError(nullptr, "");

  pugi::xml_document document;
  std::vector<std::pair<std::string, std::string>> misc;
  for (const pugi::xml_node entry : Parse(document, OnlyReport()).child("misc").children())
    misc.emplace_back(entry.name(), entry.child_value());
  EXPECT_THAT(misc,
              ElementsAre(Pair("builderplatform", "WIN32/x86"), Pair("config-location", "Sala 3"),
                          Pair("abcdefg", "x=y"), Pair("builderversion", "17.0")));
}

// When the owner cannot be read, the windows group keeps version and rcompany, writes ruser empty
// and stops there: pc, un and biosname are left out, but the rest of the report is still written.
TEST_F(ErrorReportTest, UnobtainableWorkstationValueEndsTheGroupButNotTheReport) {
  // The registered owner cannot be read.
  class TBrokenOwner : public TFakeSystemInfo {
   public:
    std::string RegisteredOwner() override { throw EOSError("Access denied"); }
  } system;
  // Copies every other fact, so only the owner differs from the fixture.
  system.Facts = Fake.System.Facts;
  Platform().System = &system;

  TOvErrorReporter::ReportError(nullptr, "ServiceStart");
  // The pass is waited for before Platform().System points back at the fixture's fake and the
  // local object goes out of scope.
  WaitForErrorUploader();
  Platform().System = &Fake.System;

  pugi::xml_document document;
  std::vector<std::pair<std::string, std::string>> windows;
  for (const pugi::xml_node entry : Parse(document, OnlyReport()).child("windows").children())
    windows.emplace_back(entry.name(), entry.child_value());
  EXPECT_THAT(windows, ElementsAre(Pair("version", "Debian GNU/Linux 12 (bookworm) "),
                                   Pair("rcompany", "ACME & Sons"), Pair("ruser", "")));
}

TEST_F(ErrorReportTest, MissingProgramFolderIsCreatedWithItsLogsFolder) {
  // Neither opt nor opt/dockrelay exists. NativePath gives the platform's separators.
  Fake.System.Facts.ExePath = Folder.Path() + NativePath("opt/dockrelay/dockrelay");
  TOvErrorReporter::ReportError(nullptr, "");
  WaitForErrorUploader();
  // Exactly one entry: the new report, in a logs folder created together with the missing program
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path() + "opt/dockrelay/logs"),
                          fs::directory_iterator()),
            1);
}

// An installed program cannot write its own folder: reports are written, and found again by the
// uploader, in the user's logs folder that the platform chose.
TEST_F(ErrorReportTest, ReportsLiveInTheChosenLogsFolder) {
  const std::string userLogs = Folder.Path() + NativePath("state/dockrelay/logs/");
  fs::create_directories(userLogs);
  // An earlier report placed there first shows that the uploader lists this folder, not the one
  // beside the program.
  WriteBytes(userLogs + "err_earlier.overror", "<orvaneErrorReport/>");
  // BesideProgram false with Logs set sends reports to userLogs instead of the program's own
  // folder.
  SetWritePlaces(TWritePlaces{
      .BesideProgram = false, .Logs = userLogs, .DefaultQueue = {}, .DrivesFolders = {}});

  TOvErrorReporter::ReportError(nullptr, "FinalSend");
  WaitForErrorUploader();
  // Reset before the checks so later tests write beside the program again.
  SetWritePlaces(std::nullopt);

  EXPECT_FALSE(fs::exists(Logs()));
  // Two files: the earlier report and the new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(userLogs), fs::directory_iterator()), 2);
  // Each refused report stays; whether the pass reached the second before it was told to end
  // depends on timing, but every post is one of the user's reports.
  const std::vector<THttpRequest> posts = Http.Requests();
  ASSERT_FALSE(posts.empty());
  EXPECT_LE(posts.size(), 2u);
  for (const THttpRequest& post : posts) {
    const size_t id = post.Url.find("?id=");
    ASSERT_NE(id, std::string::npos);
    // The text after "?id=" (4 characters) is an id, and its report must still be in userLogs.
    EXPECT_TRUE(fs::exists(userLogs + post.Url.substr(id + 4) + ".overror")) << post.Url;
  }
}

TEST_F(ErrorReportTest, ReportThatCannotBeWrittenIsLostQuietlyAndEarlierReportsStillLeave) {
  fs::create_directories(Logs());
  WriteBytes(Logs() + "err_earlier.overror", "<orvaneErrorReport/>");
  // Every write now leaves half a file and throws.
  Files.FailWrites = true;

  // The write failure must not escape ReportError.
  EXPECT_NO_THROW(TOvErrorReporter::ReportError(nullptr, "FinalSend"));

  WaitForErrorUploader();
  const std::vector<THttpRequest> posts = Http.Requests();
  ASSERT_EQ(posts.size(), 1u);
  // Only the earlier report is posted, since the failed one never got its final name.
  EXPECT_THAT(posts[0].Url, ::testing::EndsWith("?id=err_earlier"));
  // The half-written temporary file is gone too.
  EXPECT_EQ(LogFiles(), std::vector<std::string>{"err_earlier.overror"});
}

// A report cut off by the program's end stays under its temporary name; the next report clears
// it once it is clearly not being written, and leaves other files alone.
TEST_F(ErrorReportTest, LeftoverTemporaryReportsAreClearedByTheNextReport) {
  fs::create_directories(Logs());
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // keep.tmp does not have the err_*.overror.tmp form of a report's temporary name, so it must
  // survive even though it is an hour old.
  for (const char* name : {"err_cut.overror.tmp", "err_older.overror.tmp", "keep.tmp"}) {
    WriteBytes(Logs() + name, "<orvaneErr");
    fs::last_write_time(Logs() + name, hourAgo);
  }
  // Written just now, with a current modification time, so it may still be in progress and must be
  // left.
  WriteBytes(Logs() + "err_now.overror.tmp", "<orvaneErr");

  TOvErrorReporter::ReportError(nullptr, "Next");
  WaitForErrorUploader();
  const std::vector<std::string> names = LogFiles();
  // Three files remain: keep.tmp, err_now.overror.tmp and the new report. err_cut and err_older
  // are both removed.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_THAT(names, ::testing::Contains("keep.tmp"));
  EXPECT_THAT(names, ::testing::Contains("err_now.overror.tmp")) << "may still be being written";
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("err_cut.overror.tmp")));
}

struct TLabelCase {
  TAppInfo App;
  std::string Label;
};

// The code the label comes from as well: two codes can give the same label.
void PrintTo(const TLabelCase& test, std::ostream* out) {
  *out << "code \"" << test.App.AppCode << "\" gives " << test.Label;
}

class ErrorReportIdTest : public ErrorReportTest,
                          public ::testing::WithParamInterface<TLabelCase> {};

TEST_P(ErrorReportIdTest, IdNamesTheProgramVersionTimeAndARandomNumber) {
  AppInfo = GetParam().App;
  // All cases use version "1.2". The fixed clock gives the same date and time part each time, and
  // only the final number varies.
  const std::regex form("err_" + GetParam().Label + R"(_1\.2_20261208\.011500\.(\d+))");
  // Start values outside the range, so the first id sets both.
  int lowest = 9999, highest = 0;
  // With values spread over the 1024 possible numbers, missing the 76 lowest in 3000 draws has a
  // chance of about (948/1024)^3000, roughly e^-231. The two spread checks below therefore do not
  // fail by chance.
  for (int i = 0; i < 3000; ++i) {
    const std::string id = TOvErrorReporter::NewReportId();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(id, match, form)) << id;
    lowest = std::min(lowest, std::stoi(match[1]));
    highest = std::max(highest, std::stoi(match[1]));
  }
  EXPECT_GE(lowest, 1024);
  EXPECT_LE(highest, 2047);
  // Spread over the range, not one number.
  EXPECT_LT(lowest, 1100);
  EXPECT_GT(highest, 1970);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, ErrorReportIdTest,
    ::testing::Values(
        TLabelCase{{"???", "", "1.2", "dockrelay", "dalwendockrelay3"}, "dalwendockrelay3"},
        TLabelCase{{"OVX", "7", "1.2", "dockrelay", "dalwendockrelay3"}, "OVX7"},
        TLabelCase{{"", "", "1.2", "dockrelay", "dalwendockrelay3"}, "dalwendockrelay3"},
        TLabelCase{{"???", "", "1.2", "svcupdate", ""}, "svcupdate"}));

}  // namespace
