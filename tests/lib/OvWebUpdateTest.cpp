// The update check: its query text, the reading of answers, and the delivery of the result on
// the main thread, exactly once, against real HTTP servers on the loopback interface.
#include "lib/OvWebUpdate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NativeBackend.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"
#include "platform/Exception.h"
#include "platform/fake/FakePlatform.h"
#include "tests/lib/UpdateCheckFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/UpdateTestSupport.h"

namespace {

// ---- the query text ----

struct TQueryCase {
  // Name is both the gtest parameter name and the printed label. Facts replaces the fake's system
  // facts wholesale. An empty UserNameOverride leaves un= to the fake's account name, as in
  // NoOverrideSendsTheAccount.
  const char* Name;
  TFakeSystemFacts Facts;
  const char* UserNameOverride;
  const char* Expected;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its name rather
// than a byte dump of the struct.
void PrintTo(const TQueryCase& c, std::ostream* out) {
  *out << c.Name;
}

// Starts from a full set of facts so that each case states only its differences. The change
// callback runs last, so it can blank or replace any field before the copy is returned.
TFakeSystemFacts Facts(std::function<void(TFakeSystemFacts&)> change) {
  TFakeSystemFacts facts;
  facts.OSVersionText = "Windows XP SP2";
  facts.ProductType = "Professional";
  facts.ComputerName = "WS01";
  facts.RegisteredOwner = "Author";
  facts.RegisteredOrganization = "ACME";
  facts.UserName = "author";
  facts.VolumeSerial = "1A2B3C4D";
  change(facts);
  return facts;
}

class QueryTextTest : public ::testing::TestWithParam<TQueryCase> {};

TEST_P(QueryTextTest, DescribesTheWorkstation) {
  TFakePlatform platform;
  TAppInfoScope app;
  platform.System.Facts = GetParam().Facts;
  // 4294967295 is the largest 32-bit unsigned value, so every expected text begins with
  // ck=4294967295, showing that the count goes out unsigned and unwrapped.
  platform.Clock.SetTickCount(4294967295u);
  EXPECT_EQ(
      TOvWebUpdate1Thread::QueryText(platform.System, platform.Clock, GetParam().UserNameOverride),
      GetParam().Expected);
}

// The cases trace QueryText's rules. Blanks in a value become "-", so "Front Desk" gives
// own=Front-Desk. sys joins the OS text and the product type with "-", so a trailing blank yields
// "--". An empty fact drops its field, but sys always stays, at least as "-". "&" and "=" pass
// unescaped, "#" and control bytes go as %XX, and bytes of 128 and above pass unchanged. id is
// always the app id, while un follows the override.
INSTANTIATE_TEST_SUITE_P(
    WebUpdate, QueryTextTest,
    ::testing::Values(
        TQueryCase{"AllFacts", Facts([](auto&) {}), "dalwendockrelay3",
                   "ck=4294967295&sys=Windows-XP-SP2-Professional&cname=WS01&own=Author"
                   "&company=ACME&un=dalwendockrelay3&hds=1A2B3C4D&exe=dockrelay"
                   "&id=dalwendockrelay3&appver=3.0.29.0"},
        TQueryCase{"OwnerWithBlanksAndNoOrganisation", Facts([](auto& f) {
                     f.RegisteredOwner = "Front Desk";
                     f.RegisteredOrganization = "";
                   }),
                   "dalwendockrelay3",
                   "ck=4294967295&sys=Windows-XP-SP2-Professional&cname=WS01&own=Front-Desk"
                   "&un=dalwendockrelay3&hds=1A2B3C4D&exe=dockrelay&id=dalwendockrelay3"
                   "&appver=3.0.29.0"},
        TQueryCase{"NoServicePackKeepsItsBlank",
                   Facts([](auto& f) { f.OSVersionText = "Windows XP "; }), "x",
                   "ck=4294967295&sys=Windows-XP--Professional&cname=WS01&own=Author"
                   "&company=ACME&un=x&hds=1A2B3C4D&exe=dockrelay&id=dalwendockrelay3"
                   "&appver=3.0.29.0"},
        TQueryCase{"NoOverrideSendsTheAccount", Facts([](auto& f) { f.UserName = "dr smith"; }), "",
                   "ck=4294967295&sys=Windows-XP-SP2-Professional&cname=WS01&own=Author"
                   "&company=ACME&un=dr-smith&hds=1A2B3C4D&exe=dockrelay&id=dalwendockrelay3"
                   "&appver=3.0.29.0"},
        TQueryCase{"AmpersandAndEqualsAreNotEscaped", Facts([](auto& f) {
                     f.RegisteredOwner = "A&B=C";
                     f.RegisteredOrganization = "x=1&y";
                   }),
                   "u",
                   "ck=4294967295&sys=Windows-XP-SP2-Professional&cname=WS01&own=A&B=C"
                   "&company=x=1&y&un=u&hds=1A2B3C4D&exe=dockrelay&id=dalwendockrelay3"
                   "&appver=3.0.29.0"},
        TQueryCase{"HashAndControlCharactersGoAsHexadecimal", Facts([](auto& f) {
                     f.RegisteredOwner = "Room #5";
                     f.RegisteredOrganization = "A\tB\x7f";
                     // A percent sign is not itself escaped, so "%41" goes out exactly as written.
                     f.ComputerName = "Recep\xc3\xa7\xc3\xa3o%41";
                   }),
                   "u",
                   "ck=4294967295&sys=Windows-XP-SP2-Professional&cname=Recep\xc3\xa7\xc3\xa3o%41"
                   "&own=Room-%235&company=A%09B%7F&un=u&hds=1A2B3C4D&exe=dockrelay"
                   "&id=dalwendockrelay3&appver=3.0.29.0"},
        TQueryCase{"EmptyFactsAreLeftOut", Facts([](auto& f) {
                     // With every fact blank, only ck, the lone "-" of sys and the
                     // build-information fields remain.
                     f.OSVersionText = "";
                     f.ProductType = "";
                     f.ComputerName = "";
                     f.RegisteredOwner = "";
                     f.RegisteredOrganization = "";
                     f.UserName = "";
                     f.VolumeSerial = "";
                   }),
                   "", "ck=4294967295&sys=-&exe=dockrelay&id=dalwendockrelay3&appver=3.0.29.0"},
        TQueryCase{"LinuxFacts", Facts([](auto& f) {
                     // The OS text's trailing blank and the empty product type together end sys in
                     // "--". The slash and parentheses pass unescaped.
                     f.OSVersionText = "Debian GNU/Linux 12 (bookworm) ";
                     f.ProductType = "";
                     f.ComputerName = "reception-pc";
                   }),
                   "dalwendockrelay3",
                   "ck=4294967295&sys=Debian-GNU/Linux-12-(bookworm)--&cname=reception-pc"
                   "&own=Author&company=ACME&un=dalwendockrelay3&hds=1A2B3C4D&exe=dockrelay"
                   "&id=dalwendockrelay3&appver=3.0.29.0"}),
    [](const ::testing::TestParamInfo<TQueryCase>& info) { return std::string(info.param.Name); });

// ck is read from the clock on each call: after Advance(1234) from 7, the second text starts with
// ck=1241. rfind(prefix, 0) == 0 is a starts-with test.
TEST(QueryText, StartsWithTheTickCountOfTheMoment) {
  TFakePlatform platform;
  TAppInfoScope app;
  platform.Clock.SetTickCount(7);
  EXPECT_EQ(
      TOvWebUpdate1Thread::QueryText(platform.System, platform.Clock, "u").rfind("ck=7&sys=", 0),
      0u);
  platform.Clock.Advance(1234);
  EXPECT_EQ(
      TOvWebUpdate1Thread::QueryText(platform.System, platform.Clock, "u").rfind("ck=1241&sys=", 0),
      0u);
}

// ---- the reading of answers ----

struct TAnswerCase {
  // Answer is a std::string so that a case can carry an embedded NUL (see NulAnswer).
  const char* Name;
  std::string Answer;
  const char* Result;
};

void PrintTo(const TAnswerCase& c, std::ostream* out) {
  *out << c.Name;
}

// sizeof NulAnswer - 1 drops only the array's terminating NUL and keeps the one in the middle.
// ResultOf stops reading there, so the version line after it is never seen.
constexpr char NulAnswer[] = "x=1\r\n\0version=9\r\n";

class AnswerTest : public ::testing::TestWithParam<TAnswerCase> {};

// ResultOf reads name=value lines ending in CRLF, LF or a lone CR. Names match ignoring case,
// values are taken exactly and keep any later "=", and the first version line wins. A value of
// exactly "1" for blocked overrides any version with BLOCKED. Without a nonempty version the
// result is UNKNOWN.
TEST_P(AnswerTest, GivesTheResult) {
  EXPECT_EQ(TOvWebUpdate1Thread::ResultOf(GetParam().Answer), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(
    WebUpdate, AnswerTest,
    ::testing::Values(
        TAnswerCase{"Version", "version=1.2.3.4\r\n", "1.2.3.4"},
        TAnswerCase{"BlockedWins", "version=2.0.0.1\r\nblocked=1\r\n", "BLOCKED"},
        TAnswerCase{"NamesIgnoreCase", "Blocked=1\nversion=2.0.0.1\n", "BLOCKED"},
        TAnswerCase{"BlockedValueIsExact", "blocked= 1\r\nversion=2.0.0.1\r\n", "2.0.0.1"},
        TAnswerCase{"NotBlocked", "blocked=0\r\nversion=2.0.0.1\r\n", "2.0.0.1"},
        TAnswerCase{"EmptyVersion", "version=\r\n", "UNKNOWN"},
        TAnswerCase{"NoVersion", "hello=world\r\n", "UNKNOWN"},
        TAnswerCase{"NoAnswer", "", "UNKNOWN"},
        TAnswerCase{"BlockedWithoutVersion", "blocked=1", "BLOCKED"},
        TAnswerCase{"VersionNameIgnoresCase", "VERSION=3.0.30.0", "3.0.30.0"},
        TAnswerCase{"ValueIsNotTrimmed", "version= 3.0 \r\n", " 3.0 "},
        TAnswerCase{"FirstLineWins", "version=1\r\nversion=2\r\n", "1"},
        TAnswerCase{"LineWithoutEqualsIsNoPair", "version\r\nversion=5\r\n", "5"},
        TAnswerCase{"LinesEndWithCrAlone", "blocked=0\rversion=4.1\rx=y", "4.1"},
        TAnswerCase{"ValueKeepsLaterEquals", "version=a=b\n", "a=b"},
        TAnswerCase{"NulEndsTheText", std::string(NulAnswer, sizeof NulAnswer - 1), "UNKNOWN"},
        TAnswerCase{"ErrorPageWithAVersionLine",
                    "<html><body>Not Found</body></html>\nversion=7.7\n", "7.7"},
        TAnswerCase{"ErrorPage", "<html><body>Internal Server Error</body></html>\n", "UNKNOWN"}),
    [](const ::testing::TestParamInfo<TAnswerCase>& info) { return std::string(info.param.Name); });

// ---- the check on its thread ----

constexpr char UserAgent[] =
    "Mozilla/3.0 (compatible; webupdate1thread; dalwendockrelay3/3.0.29.0; d9)";

// An HTTP client whose every exchange fails with an exception.
class TThrowingHttpClient : public IHttpClient {
 public:
  // The thrown EHttpError lets a test see the check catch an exchange error, log it and still
  // deliver UNKNOWN.
  THttpResponse Send(const THttpRequest&) override { throw EHttpError("the client broke down"); }
  void Download(const std::string&, const std::string&) override {}
};

// System facts that cannot all be read.
class TFailingSystemInfo : public TFakeSystemInfo {
 public:
  // Only the computer name fails, and QueryText reads it, so the check breaks down before any
  // request is sent.
  std::string ComputerName() override { throw std::runtime_error("no computer name"); }
};

// The query goes in the URL after the given prefix, which ends in "?". The request uses HTTP/1.0,
// with a Host field carrying the loopback port and a User-Agent naming the app id and version.
// EmptyPostClientFields holds the remaining fields of the empty-bodied POST. sys comes from the
// fixture's own fake facts, not from the Facts helper.
TEST_F(UpdateCheckTest, PostsExactlyTheRequestLineAndTwoHeaderFields) {
  TLoopbackHttpServer server;
  server.SetStandingAnswer(Respond(200, "version=3.0.30.0\r\n"));
  FPlatform.Clock.SetTickCount(123456);
  // "#2" becomes %232 and the blank becomes "-", so the request carries exactly QueryText's
  // encoding.
  FPlatform.System.Facts.RegisteredOwner = "Front Desk #2";
  StartCheck(server.Url() + "/webupdate.php3?");

  EXPECT_EQ(OnlyResult(), "3.0.30.0");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "POST /webupdate.php3?ck=123456&sys=Debian-GNU/Linux-12-(bookworm)--&cname=WS01"
            "&own=Front-Desk-%232&company=ACME&un=dalwendockrelay3&hds=1A2B3C4D&exe=dockrelay"
            "&id=dalwendockrelay3&appver=3.0.29.0 HTTP/1.0\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) + "\r\nUser-Agent: " + UserAgent + "\r\n" +
                EmptyPostClientFields + "\r\n");
}

// Answer says what the loopback server does with each connection: a normal response, raw bytes, or
// closing at once.
struct TExchangeCase {
  const char* Name;
  TLoopbackAnswer Answer;
  const char* Result;
};

void PrintTo(const TExchangeCase& c, std::ostream* out) {
  *out << c.Name;
}

class UpdateExchangeTest : public UpdateCheckTest,
                           public ::testing::WithParamInterface<TExchangeCase> {};

// The status code is not consulted and a redirect is not followed. Any body after a valid status
// line goes to ResultOf, so a 404 page with a version line gives 7.7. Raw bytes without a status
// line, or no bytes at all, give UNKNOWN.
TEST_P(UpdateExchangeTest, ReadsWhateverBodyArrived) {
  TLoopbackHttpServer server;
  server.SetStandingAnswer(GetParam().Answer);
  StartCheck(server.Url() + "/webupdate.php3?");
  EXPECT_EQ(OnlyResult(), GetParam().Result);
  // A failed exchange is no error of the check: nothing is logged.
  EXPECT_EQ(Log().find("EXCEPTION"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    WebUpdate, UpdateExchangeTest,
    ::testing::Values(
        TExchangeCase{"Version", Respond(200, "version=3.0.30.0\r\nblocked=0\r\n"), "3.0.30.0"},
        TExchangeCase{"Blocked", Respond(200, "blocked=1\r\nversion=3.0.30.0\r\n"), "BLOCKED"},
        TExchangeCase{"NotFoundPageWithAVersionLine",
                      Respond(404, "<html>Not Found</html>\nversion=7.7\n"), "7.7"},
        TExchangeCase{"ServerErrorPage", Respond(500, "<html>Internal Server Error</html>"),
                      "UNKNOWN"},
        TExchangeCase{"RedirectIsNotFollowed",
                      SendRaw("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n"
                              "version=5.0\r\n"),
                      "5.0"},
        TExchangeCase{"ConnectionClosedWithoutAnswer", CloseAtOnce(), "UNKNOWN"},
        TExchangeCase{"NoHttpAnswer", SendRaw("version=6.0\r\n"), "UNKNOWN"}),
    [](const ::testing::TestParamInfo<TExchangeCase>& info) {
      return std::string(info.param.Name);
    });

// A refused connection gives UNKNOWN once. The further drain finding nothing queued shows that no
// second completion was posted.
TEST_F(UpdateCheckTest, CallsBackExactlyOnceWhenTheNetworkIsDown) {
  StartCheck("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/webupdate.php3?");
  EXPECT_EQ(OnlyResult(), "UNKNOWN");
  EXPECT_EQ(FPlatform.ServiceHost.DrainMainThread(), 0);
  EXPECT_EQ(FResults.size(), 1u);
  EXPECT_EQ(Log().find("EXCEPTION"), std::string::npos) << Log();
}

// Checks against a live server are interleaved with checks against a closed port, so they finish
// in any order. The multiset compares the results ignoring order, and all six callbacks must have
// run on the test's thread. DrainUntil runs callbacks while workers are still busy, and the join
// and final drain collect any stragglers.
TEST_F(UpdateCheckTest, EveryCheckCallsBackOnceAlsoWhenSeveralRunAtOnce) {
  TLoopbackHttpServer server;
  server.SetStandingAnswer(Respond(200, "version=3.0.31.0\r\n"));
  const std::string down =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/webupdate.php3?";
  for (int i = 0; i < 3; ++i) {
    StartCheck(server.Url() + "/webupdate.php3?");
    StartCheck(down);
  }
  DrainUntil(6);
  JoinUpdateChecks();
  FPlatform.ServiceHost.DrainMainThread();
  std::multiset<std::string> results(FResults.begin(), FResults.end());
  EXPECT_EQ(results, (std::multiset<std::string>{"3.0.31.0", "3.0.31.0", "3.0.31.0", "UNKNOWN",
                                                 "UNKNOWN", "UNKNOWN"}));
  EXPECT_EQ(FOnMainThread, std::vector<bool>(6, true));
}

// Dropping the fixture's only reference to the owner while the check runs means the check does not
// keep the owner alive.
TEST_F(UpdateCheckTest, ACheckThatOutlivesItsOwnerIsDroppedWithoutCallingBack) {
  TLoopbackHttpServer server;
  server.SetStandingAnswer(Respond(200, "version=3.0.30.0\r\n"));
  StartCheck(server.Url() + "/webupdate.php3?");
  FOwner.reset();
  JoinUpdateChecks();
  // The completion still reaches the main thread, and finds the owner gone.
  EXPECT_EQ(FPlatform.ServiceHost.DrainMainThread(), 1);
  EXPECT_TRUE(FResults.empty());
}

// The callback throws on the main thread, yet the drain returns normally and counts its one
// completion, so the exception is caught inside the posted completion.
TEST_F(UpdateCheckTest, AnErrorOfTheCallbackIsSwallowed) {
  TOvWebUpdate1Thread::Create(
      Platform(), "", [](const std::string&) { throw std::runtime_error("callback failed"); },
      FOwner, "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/webupdate.php3?");
  JoinUpdateChecks();
  EXPECT_NO_THROW(EXPECT_EQ(FPlatform.ServiceHost.DrainMainThread(), 1));
}

// Unlike a refused connection, an exception from the client itself goes to the session log with
// the thread name, the exception class and its message, and the callback still gets UNKNOWN.
TEST_F(UpdateCheckTest, AnErrorOfTheExchangeIsLoggedAndGivesUnknown) {
  TThrowingHttpClient broken;
  Platform().Http = &broken;
  StartCheck("http://127.0.0.1:1/webupdate.php3?");
  EXPECT_EQ(OnlyResult(), "UNKNOWN");
  EXPECT_NE(Log().find("--- EXCEPTION ---\r\nAn error ocurred in: wu1thread\r\n"
                       "class: EHttpError\r\nmesg.: the client broke down\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(UpdateCheckTest, ADescriptionThatCannotBeCollectedGivesUnknownQuietly) {
  TFailingSystemInfo failing;
  Platform().System = &failing;
  TLoopbackHttpServer server;
  StartCheck(server.Url() + "/webupdate.php3?");
  EXPECT_EQ(OnlyResult(), "UNKNOWN");
  EXPECT_TRUE(server.Requests().empty());
  // failing is destroyed when the test body ends, so the seam is restored before TearDown could
  // reach a dangling pointer.
  Platform().System = &FPlatform.System;
  EXPECT_EQ(Log().find("EXCEPTION"), std::string::npos) << Log();
}

}  // namespace

namespace {

// Create works only through the seams it is handed. The scripted reply and the computer name come
// from FPlatform's fakes rather than the fixture's native client, and the completion is queued on
// FPlatform's service host. A second fake platform sees neither a request nor a completion. Port 1
// is never contacted because the scripted client answers.
TEST_F(UpdateCheckTest, ACheckWorksOnlyThroughThePlatformItIsGiven) {
  FPlatform.Http.Script({THttpResponse{true, 200, "version=3.0.30.0\r\n", ""}});
  FPlatform.System.Facts.ComputerName = "GIVEN";
  const TPlatform given = FPlatform.Seams();
  TFakePlatform process;
  TOvWebUpdate1Thread::Create(
      given, "", [this](const std::string& result) { FResults.push_back(result); }, FOwner,
      "http://127.0.0.1:1/webupdate.php3?");
  JoinUpdateChecks();
  EXPECT_EQ(process.ServiceHost.DrainMainThread(), 0);
  EXPECT_EQ(FPlatform.ServiceHost.DrainMainThread(), 1);
  EXPECT_EQ(FResults, std::vector<std::string>{"3.0.30.0"});
  ASSERT_EQ(FPlatform.Http.Requests().size(), 1u);
  EXPECT_NE(FPlatform.Http.Requests()[0].Url.find("&cname=GIVEN&"), std::string::npos);
  EXPECT_TRUE(process.Http.Requests().empty());
}

// Each of the four seams is removed in turn from an otherwise full set, and Create must throw
// Exception for every one. The trailing {} passes an empty owner.
TEST(UpdateCheck, NeedsAnHttpClientAServiceHostTheSystemAndAClock) {
  TFakePlatform fakes;
  const std::function<void(TPlatform&)> removals[] = {
      [](TPlatform& p) { p.Http = nullptr; },
      [](TPlatform& p) { p.ServiceHost = nullptr; },
      [](TPlatform& p) { p.System = nullptr; },
      [](TPlatform& p) { p.Clock = nullptr; },
  };
  for (const auto& remove : removals) {
    TPlatform seams = fakes.Seams();
    remove(seams);
    EXPECT_THROW(TOvWebUpdate1Thread::Create(seams, "", [](const std::string&) {}, {}), Exception);
  }
}

}  // namespace
