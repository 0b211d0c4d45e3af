/*
 * Exercises TOvErrorUploader and the background pass that StartErrorUploader runs. Reports are
 * planted as .overror files in the logs folder beside the program. A pass posts them to a loopback
 * HTTP server or a gated fake client. The tests then check the raw request bytes, which reports
 * were deleted, and the order of posts. The fixture sets the report URL to the loopback server and
 * clears it only after waiting for any pass, so no thread outlives the server or file system it
 * uses. The thread tests hold each post at a gate to observe a pass while it is still running.
 */
#include "errorreport/OvErrorUploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NativeBackend.h"
#include "errorreport/OvErrorReporter.h"
#include "platform/Exception.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// The real file system, except that the report named Locked cannot be read (another program
// holds it).
class TLockingFiles : public TNativeFileSystem {
 public:
  // A bare file name; empty locks nothing.
  std::string Locked;

  std::string ReadFile(const std::string& path) override {
    // Only the file name is compared, so it does not matter how the uploader builds the path.
    if (!Locked.empty() && fs::path(path).filename() == Locked)
      throw EInOutError("The process cannot access the file");
    return TNativeFileSystem::ReadFile(path);
  }
};

// The program runs from a fresh folder with the real file system and the real HTTP client, and
// its uploader posts to a loopback server.
class ErrorUploaderTest : public ::testing::Test {
 protected:
  ErrorUploaderTest() {
    Platform().Files = &Files;
    Platform().Http = &Client;
    Fake.System.Facts.ExePath = Folder.Path() + "dockrelay";
    // The trailing slash keeps the address form that the uploader appends "errorreport.php" to.
    SetErrorReportURL(Server.Url() + "/");
  }
  ~ErrorUploaderTest() override {
    // Waits before the server and client members are destroyed, then clears the URL so later tests
    // post nowhere.
    WaitForErrorUploader();
    SetErrorReportURL("");
  }

  std::string Logs() const { return Folder.Path() + "logs/"; }

  void AddReports(const std::vector<std::string>& ids) {
    fs::create_directories(Logs());
    for (const std::string& id : ids)
      WriteBytes(Logs() + id + ".overror", "<orvaneErrorReport>" + id + "</orvaneErrorReport>");
  }

  // Ids of the reports in the logs folder.
  std::set<std::string> Remaining() const {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator(Logs()))
      if (entry.path().extension() == ".overror") ids.insert(entry.path().stem().string());
    return ids;
  }

  // The id in the request line of a raw request.
  static std::string IdOf(const std::string& request) {
    std::smatch match;
    // Captures the id from the request line; a request without "?id=" gives an empty string.
    return std::regex_search(request, match, std::regex(R"(\?id=(\S*) HTTP/1\.0\r\n)"))
               ? match[1].str()
               : std::string();
  }

  std::vector<std::string> PostedIds() const {
    std::vector<std::string> ids;
    for (const std::string& request : Server.Requests()) ids.push_back(IdOf(request));
    return ids;
  }

  // Runs one pass synchronously on the calling thread, without the StartErrorUploader thread or
  // its running flag.
  void RunPass() { TOvErrorUploader(Server.Url() + "/").Execute(); }

  TTempFolder Folder;
  TFakePlatform Fake;
  TLockingFiles Files;
  TNativeHttpClient Client;
  TLoopbackHttpServer Server;
};

TEST_F(ErrorUploaderTest, PostsTheReportAsAMultipartFormByteForByte) {
  const std::string id = "err_x_1.0_20261208.011500.1536";
  // The explicit length of 62 keeps the embedded NUL and the byte after it; constructing from the
  // bare literal would stop at the NUL.
  const std::string report = std::string(
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<a>R&#xE9;\0\xe9</a>\r\n", 62);
  fs::create_directories(Logs());
  WriteBytes(Logs() + id + ".overror", report);

  RunPass();

  const std::vector<std::string> requests = Server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::smatch match;
  // The boundary is random, so it is taken from the Content-Type header and then used to build the
  // exact expected body.
  ASSERT_TRUE(std::regex_search(requests[0], match,
                                std::regex("boundary=([0-9A-F]{8}_Synapse_boundary)\r\n")));
  const std::string boundary = match[1];
  // The report bytes sit unchanged between the part header and the closing boundary;
  // Content-Length counts the whole body.
  const std::string body = "--" + boundary +
                           "\r\n"
                           "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"" +
                           id +
                           ".overror\"\r\n"
                           "Content-Type: Application/octet-string\r\n"
                           "\r\n" +
                           report + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(requests[0], "POST /errorreport.php?id=" + id +
                             " HTTP/1.0\r\n"
                             "Host: 127.0.0.1:" +
                             std::to_string(Server.Port()) +
                             "\r\n"
                             "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
                             "Content-Type: multipart/form-data; boundary=" +
                             boundary +
                             "\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ErrorUploaderRequestTest, AddressAndHostFieldFollowTheServerSetting) {
  const struct {
    // Host drops the port when it is the scheme's default (80 for http, 443 for https), but the
    // URL keeps it as given. A missing trailing slash is added, and IPv6 addresses keep their
    // brackets.
    const char* Server;
    const char* Host;
    const char* Url;
  } cases[] = {
      {"http://errors.quillon.example/", "errors.quillon.example",
       "http://errors.quillon.example/errorreport.php?id=err_x"},
      {"http://errors.quillon.example:80", "errors.quillon.example",
       "http://errors.quillon.example:80/errorreport.php?id=err_x"},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080",
       "http://127.0.0.1:8080/errorreport.php?id=err_x"},
      {"https://errors.quillon.example:443/", "errors.quillon.example",
       "https://errors.quillon.example:443/errorreport.php?id=err_x"},
      {"https://errors.quillon.example:8443/", "errors.quillon.example:8443",
       "https://errors.quillon.example:8443/errorreport.php?id=err_x"},
      {"http://[::1]:8080/", "[::1]:8080", "http://[::1]:8080/errorreport.php?id=err_x"},
      {"http://[::1]/", "[::1]", "http://[::1]/errorreport.php?id=err_x"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Server);
    const THttpRequest request = TOvErrorUploader(test.Server).Request("err_x.overror", "", "B");
    EXPECT_EQ(request.Url, test.Url);
    ASSERT_FALSE(request.Headers.empty());
    // Host must be the first header.
    EXPECT_EQ(request.Headers[0], std::make_pair(std::string("Host"), std::string(test.Host)));
  }
}

TEST_F(ErrorUploaderTest, BoundariesAreRandomHexOfEightDigits) {
  std::set<std::string> boundaries;
  for (int i = 0; i < 100; ++i) {
    const std::string boundary = TOvErrorUploader::NewBoundary();
    // The first digit is at most 7, so the eight-digit value stays below 0x80000000.
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-7][0-9A-F]{7}_Synapse_boundary")))
        << boundary;
    boundaries.insert(boundary);
  }
  // Allows a few repeats among the 100 draws while ruling out a fixed boundary.
  EXPECT_GT(boundaries.size(), 90u);
}

struct TAnswerCase {
  const char* Name;
  std::vector<TLoopbackAnswer> Answers;  // to the first, second and third post
  std::vector<bool> Deleted;             // whether the report of that post is gone
};

void PrintTo(const TAnswerCase& test, std::ostream* out) {
  *out << test.Name;
}

class ErrorUploaderAnswerTest : public ErrorUploaderTest,
                                public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(ErrorUploaderAnswerTest, EveryReportIsPostedAndOnlyA2xxAnswerDeletesIt) {
  AddReports({"err_a", "err_b", "err_c"});
  // The server answers the posts in the order they arrive, with these answers in turn.
  Server.Script(GetParam().Answers);

  RunPass();

  const std::vector<std::string> posted = PostedIds();
  // Order is not fixed, so Deleted[i] belongs to the i-th post, not to a named report.
  ASSERT_THAT(posted, UnorderedElementsAre("err_a", "err_b", "err_c"));
  const std::set<std::string> remaining = Remaining();
  for (size_t i = 0; i < posted.size(); ++i)
    EXPECT_EQ(remaining.count(posted[i]) == 0, GetParam().Deleted[i]) << posted[i];
}

// Only a complete 2xx answer deletes (200 and 204). A redirect, 404 or 500 keeps the report.
// Closing at once, or a 200 whose body has only 2 of its 9 announced bytes, counts as no answer.
// Without a waiting program none of these ends the pass, so all three reports are posted.
INSTANTIATE_TEST_SUITE_P(
    Answers, ErrorUploaderAnswerTest,
    ::testing::Values(
        // An error page is a complete answer, but the report has not been taken.
        TAnswerCase{"ServerError", {Respond(500), Respond(500), Respond(500)}, {0, 0, 0}},
        TAnswerCase{"Taken", {Respond(200), Respond(200), Respond(200)}, {1, 1, 1}},
        TAnswerCase{"Mixed", {Respond(200), Respond(500), Respond(204)}, {1, 0, 1}},
        TAnswerCase{"RedirectAndNotFound",
                    {SendRaw("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"),
                     Respond(404), Respond(200)},
                    {0, 0, 1}},
        TAnswerCase{"NoOrBrokenAnswer",
                    {CloseAtOnce(), SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nok"),
                     CloseAtOnce()},
                    {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ErrorUploaderTest, UnreachableServerKeepsEveryReport) {
  AddReports({"err_a", "err_b", "err_c"});
  std::string refusing;
  {
    // Destroyed at the end of the block, so its port refuses connections.
    TLoopbackHttpServer gone;
    refusing = gone.Url();
  }

  TOvErrorUploader(refusing).Execute();

  // Remaining() is a std::set, so ElementsAre sees the ids in sorted order.
  EXPECT_THAT(Remaining(), ElementsAre("err_a", "err_b", "err_c"));
}

TEST_F(ErrorUploaderTest, ReportThatCannotBeOpenedEndsThePass) {
  AddReports({"err_a", "err_b", "err_c", "err_d"});
  std::vector<std::string> order;
  // The locked report is picked from the order the file system lists the reports in, not from
  // their sorted names.
  for (const TDirEntry& entry : Files.ListFolder(Logs()))
    order.push_back(fs::path(entry.Name).stem().string());
  ASSERT_EQ(order.size(), 4u);
  Files.Locked = order[1] + ".overror";

  RunPass();

  // The first report is posted and deleted. The pass stops at the second, so the third and fourth
  // are never tried.
  EXPECT_THAT(PostedIds(), ElementsAre(order[0]));
  EXPECT_THAT(Remaining(), UnorderedElementsAre(order[1], order[2], order[3]));
}

TEST_F(ErrorUploaderTest, NoReportsNoRequest) {
  RunPass();  // no logs folder at all
  fs::create_directories(Logs());
  RunPass();  // an empty one
  // Other files of the folder, and a report still being written, are not reports.
  WriteBytes(Logs() + "dockrelay.olog", "log");
  WriteBytes(Logs() + "err_x.overror.tmp", "<orvaneErrorReport>");
  WriteBytes(Logs() + "dockrelay.0.ovz", "archive");
  RunPass();

  EXPECT_THAT(Server.Requests(), IsEmpty());
}

// An HTTP client whose exchanges wait until the test opens the gate, then answer 200, or with
// no answer at all once told so.
class TGatedHttpClient : public IHttpClient {
 public:
  // Records the URL and wakes WaitForSends, then blocks until Open. After that, every send returns
  // at once with FAnswer.
  THttpResponse Send(const THttpRequest& request) override {
    std::unique_lock lock(FLock);
    FUrls.push_back(request.Url);
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
    return FAnswer;
  }
  void Download(const std::string&, const std::string&) override {
    throw EHttpError("The uploader never downloads");
  }
  void AnswerNothing() {
    std::lock_guard lock(FLock);
    // A response that is not complete and has status 0: an exchange with no answer at all.
    FAnswer = {false, 0, "", "Operation timed out"};
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  bool WaitForSends(size_t count) {
    std::unique_lock lock(FLock);
    // False after 10 s without enough sends, so the ASSERT fails instead of the test hanging.
    return FChanged.wait_for(lock, 10s, [&] { return FUrls.size() >= count; });
  }
  size_t Sends() {
    std::lock_guard lock(FLock);
    return FUrls.size();
  }

 private:
  THttpResponse FAnswer{true, 200, "", ""};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FUrls;
  bool FOpen = false;
};

class ErrorUploaderThreadTest : public ErrorUploaderTest {
 protected:
  ErrorUploaderThreadTest() { Platform().Http = &Gated; }
  ~ErrorUploaderThreadTest() override {
    // A failed test must not leave the pass waiting for ever.
    Gated.Open();
    WaitForErrorUploader();
  }
  TGatedHttpClient Gated;
};

TEST_F(ErrorUploaderThreadTest, StartWhileRunningIsDroppedAndTheNextStartRunsAgain) {
  AddReports({"err_a"});
  EXPECT_FALSE(UploaderRunning);

  // The first pass now blocks inside Send on err_a.
  StartErrorUploader();
  ASSERT_TRUE(Gated.WaitForSends(1));
  EXPECT_TRUE(UploaderRunning);
  // Dropped because a pass is running; UploaderRunning is still true at this point.
  StartErrorUploader();  // a second pass would post err_a again
  Gated.Open();
  WaitForErrorUploader();

  EXPECT_FALSE(UploaderRunning);
  EXPECT_EQ(Gated.Sends(), 1u);
  EXPECT_THAT(Remaining(), IsEmpty());

  // Once the pass has ended, a new start runs a fresh pass.
  AddReports({"err_b"});
  StartErrorUploader();
  WaitForErrorUploader();
  EXPECT_EQ(Gated.Sends(), 2u);
  EXPECT_THAT(Remaining(), IsEmpty());
}

TEST_F(ErrorUploaderThreadTest, WaitReturnsOnlyOnceTheRunningPassHasEnded) {
  AddReports({"err_a", "err_b"});
  StartErrorUploader();
  ASSERT_TRUE(Gated.WaitForSends(1));
  // The gate opens only after WaitForErrorUploader has begun blocking, so the wait must span both
  // posts.
  std::thread opener([this] {
    std::this_thread::sleep_for(200ms);
    Gated.Open();
  });

  WaitForErrorUploader();

  EXPECT_FALSE(UploaderRunning);
  EXPECT_EQ(Gated.Sends(), 2u);
  EXPECT_THAT(Remaining(), IsEmpty());
  opener.join();
}

TEST_F(ErrorUploaderThreadTest, WhileAProgramWaitsTheFirstReportWithoutAnswerEndsThePass) {
  Gated.AnswerNothing();
  AddReports({"err_a", "err_b", "err_c"});
  StartErrorUploader();
  ASSERT_TRUE(Gated.WaitForSends(1));
  std::thread timeOut([this] {
    std::this_thread::sleep_for(200ms);
    Gated.Open();
  });

  // This wait is the program waiting. When the first post gets no answer during it, the pass ends
  // without trying err_b and err_c.
  WaitForErrorUploader();

  EXPECT_EQ(Gated.Sends(), 1u);
  EXPECT_THAT(Remaining(), ElementsAre("err_a", "err_b", "err_c"));
  timeOut.join();

  // Without a wait, a pass tries every report.
  StartErrorUploader();
  ASSERT_TRUE(Gated.WaitForSends(1 + 3));
  WaitForErrorUploader();
  EXPECT_EQ(Gated.Sends(), 1u + 3);
}

TEST_F(ErrorUploaderTest, WrittenReportReachesTheServerBeforeTheProgramEnds) {
  Server.SetStandingAnswer(Respond(200));
  const EInOutError failure("File not found: recorders.sign");

  // The whole path: the report is written, the uploader starts, the standing 200 answer arrives,
  // and the report is deleted.
  TOvErrorReporter::ReportError(&failure, "ServiceStart");
  WaitForErrorUploader();

  const std::vector<std::string> requests = Server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], HasSubstr("<message>File not found: recorders.sign</message>"));
  EXPECT_THAT(requests[0], HasSubstr("<comment>ServiceStart</comment>"));
  // The id in the request line must equal the error-uniqueid inside the posted report.
  EXPECT_THAT(requests[0], HasSubstr("<error-uniqueid>" + IdOf(requests[0]) + "</error-uniqueid>"));
  EXPECT_THAT(Remaining(), IsEmpty());
}

}  // namespace
