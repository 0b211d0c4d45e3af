// The build's own HTTP client against the loopback server: the exact bytes it sends, the answers
// it takes as complete, downloads. Where the clients of the platforms differ in what they add of
// their own, NativeBackend.h says what.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "NativeBackend.h"
#include "platform/Exception.h"
#include "platform/fake/NativePath.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  TLoopbackHttpServer Server;
  TNativeHttpClient Client;

  std::string Host() const { return "127.0.0.1:" + std::to_string(Server.Port()); }
};

// The client sends HTTP/1.0 and the caller's fields in their order, then whatever fields of its
// own EmptyPostClientFields names, then the blank line. ElementsAre with one element also proves
// that exactly one request reached the server.
TEST_F(HttpClientTest, EmptyPostSendsItsRequestLineAndFields) {
  Server.Script({Respond(200, "version=1.2.3.4\r\n")});
  THttpRequest request;
  request.Method = "POST";
  // The query string must arrive byte for byte, including the trailing "b" that has no "=".
  request.Url = Server.Url() + "/webupdate.php3?ck=42&own=Front-Desk&v=a&b";
  request.Headers = {{"Host", Host()}, {"User-Agent", "Mozilla/3.0 (compatible; x; d9)"}};

  const THttpResponse response = Client.Send(request);

  EXPECT_TRUE(response.Complete) << response.Error;
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Body, "version=1.2.3.4\r\n");
  EXPECT_THAT(Server.Requests(),
              ElementsAre("POST /webupdate.php3?ck=42&own=Front-Desk&v=a&b HTTP/1.0\r\n"
                          "Host: " +
                          Host() +
                          "\r\n"
                          "User-Agent: Mozilla/3.0 (compatible; x; d9)\r\n" +
                          EmptyPostClientFields + "\r\n"));
}

// The body holds a NUL and high bytes, so it is built with an explicit length of 30; without it
// the std::string constructor would stop at the embedded "\0". The caller supplies Content-Length
// itself, and the expected bytes show nothing is added between the fields and the body.
TEST_F(HttpClientTest, PostWithBodySendsTheFieldsInTheirOrderAndTheBodyUnchanged) {
  // Larger than the size above which HTTP/1.1 clients ask to "Expect: 100-continue".
  const std::string body =
      std::string("--B\r\nbinary \0\xff\xe9 bytes\r\n--B--\r\n", 30) + std::string(1100000, 'A');
  THttpRequest request;
  request.Method = "POST";
  request.Url = Server.Url() + "/errorreport.php?id=err_x";
  request.Headers = {{"Host", Host()},
                     {"User-Agent", "Mozilla/4.0 (compatible; Synapse)"},
                     {"Content-Type", "multipart/form-data; boundary=B"},
                     {"Content-Length", std::to_string(body.size())}};
  request.Body = body;

  EXPECT_TRUE(Client.Send(request).Complete);

  EXPECT_THAT(Server.Requests(), ElementsAre("POST /errorreport.php?id=err_x HTTP/1.0\r\n"
                                             "Host: " +
                                             Host() +
                                             "\r\n"
                                             "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
                                             "Content-Type: multipart/form-data; boundary=B\r\n"
                                             "Content-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body));
}

// Method is left unset, and the expected "GET" shows that GET is the default. BareGetClientFields
// takes the host because the client may add a Host field of its own when the caller gives none.
TEST_F(HttpClientTest, GetWithoutFieldsSendsTheRequestLineAndWhatTheClientAdds) {
  THttpRequest request;
  request.Url = Server.Url() + "/a/b.txt";

  EXPECT_TRUE(Client.Send(request).Complete);

  EXPECT_THAT(Server.Requests(),
              ElementsAre("GET /a/b.txt HTTP/1.0\r\n" + BareGetClientFields(Host()) + "\r\n"));
}

// A field with an empty value is still sent; how it is spelled on the wire varies by platform and
// is held in EmptyValueField.
TEST_F(HttpClientTest, FieldWithEmptyValueIsSentToo) {
  THttpRequest request;
  request.Url = Server.Url() + "/";
  request.Headers = {{"Host", Host()}, {"X-Empty", ""}, {"Accept", "text/plain"}};

  EXPECT_TRUE(Client.Send(request).Complete);

  EXPECT_THAT(Server.Requests(),
              ElementsAre("GET / HTTP/1.0\r\nHost: " + Host() + "\r\n" + EmptyValueField +
                          "\r\n"
                          "Accept: text/plain\r\n\r\n"));
}

// One scripted answer and the outcome expected from it. Status and Body are checked only when
// Complete is true.
struct TSendCase {
  const char* Name;
  TLoopbackAnswer Answer;
  bool Complete;
  int Status;
  std::string Body;
};

// Lets gtest print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const TSendCase& test, std::ostream* out) {
  *out << test.Name;
}

class HttpClientAnswerTest : public HttpClientTest,
                             public ::testing::WithParamInterface<TSendCase> {};

// DataTimeoutSeconds is 1 so the Hang case fails after about a second. An Error is expected
// exactly when the answer is not complete, so a failure never comes with an empty message.
TEST_P(HttpClientAnswerTest, CompleteOnlyWhenTheWholeAnswerArrived) {
  const TSendCase& test = GetParam();
  Server.Script({test.Answer});
  THttpRequest request;
  request.Method = "POST";
  request.Url = Server.Url() + "/x";
  request.Headers = {{"Host", Host()}};
  request.DataTimeoutSeconds = 1;

  const THttpResponse response = Client.Send(request);

  EXPECT_EQ(response.Complete, test.Complete) << response.Error;
  EXPECT_EQ(response.Error.empty(), test.Complete);
  if (test.Complete) {
    EXPECT_EQ(response.Status, test.Status);
    EXPECT_EQ(response.Body, test.Body);
  }
  // Redirects are not followed: one request, whatever the answer.
  EXPECT_EQ(Server.Requests().size(), 1u);
}

// The last argument names each instance after its case. The bound is inclusive: 65536 bytes (64 *
// 1024) completes, 65537 does not, and 4 << 20 = 4194304 bytes with no Content-Length is refused
// as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientAnswerTest,
    ::testing::Values(
        TSendCase{"Ok", Respond(200, "a\r\nb"), true, 200, "a\r\nb"},
        TSendCase{"ErrorPage", Respond(500, "version=9"), true, 500, "version=9"},
        TSendCase{"Redirect",
                  SendRaw("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n"
                          "Content-Length: 5\r\n\r\nmoved"),
                  true, 302, "moved"},
        TSendCase{"BodyEndsAtClose", SendRaw("HTTP/1.0 200 OK\r\n\r\nuntil close"), true, 200,
                  "until close"},
        TSendCase{"BodyCutShort", SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                  false, 0, ""},
        TSendCase{"ClosedWithoutAnswer", CloseAtOnce(), false, 0, ""},
        // Answers are kept up to 64 KB; a longer one, announced or not, is refused
        // rather than held in memory.
        TSendCase{"BodyOfTheBound", Respond(200, std::string(65536, 'b')), true, 200,
                  std::string(65536, 'b')},
        TSendCase{"BodyPastTheBound", Respond(200, std::string(65537, 'b')), false, 0, ""},
        TSendCase{"UnannouncedBodyFarPastTheBound",
                  SendRaw("HTTP/1.0 200 OK\r\n\r\n" + std::string(4 << 20, 'e')), false, 0, ""},
        TSendCase{"NoAnswerWithinTheDataTimeOut", Hang(), false, 0, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// An unsupported method fails before any connection is made; the server records nothing, and the
// error names the method.
TEST_F(HttpClientTest, OtherMethodsAreRefusedWithoutARequest) {
  THttpRequest request;
  request.Method = "PUT";
  request.Url = Server.Url() + "/";
  const THttpResponse response = Client.Send(request);
  EXPECT_FALSE(response.Complete);
  EXPECT_THAT(response.Error, HasSubstr("PUT"));
  EXPECT_TRUE(Server.Requests().empty());
}

// Each Send uses up one scripted answer, so two are queued. With a 10-byte body, MaxBodyBytes = 9
// fails and 10 succeeds, which shows the per-request bound is inclusive.
TEST_F(HttpClientTest, TheBoundOnTheAnswerIsTheRequests) {
  Server.Script({Respond(200, "0123456789"), Respond(200, "0123456789")});
  THttpRequest request;
  request.Url = Server.Url() + "/";
  request.MaxBodyBytes = 9;
  EXPECT_FALSE(Client.Send(request).Complete);
  request.MaxBodyBytes = 10;
  EXPECT_EQ(Client.Send(request).Body, "0123456789");
}

// FreeLoopbackPort gives a port with no listener, so the connection is refused; the response is
// incomplete and carries an error message.
TEST_F(HttpClientTest, RefusedConnectionIsNotComplete) {
  THttpRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  const THttpResponse response = Client.Send(request);
  EXPECT_FALSE(response.Complete);
  EXPECT_FALSE(response.Error.empty());
}

// Folder.Path() is joined to the file name without a separator, so it is expected to end in one.
class HttpClientDownloadTest : public HttpClientTest {
 protected:
  TTempFolder Folder{"download"};
  std::string Target = Folder.Path() + "dalwendockrelay3.zip";
};

// A file already holding 100 bytes is replaced by the 20-byte body. The expected request is a bare
// GET with only Host, with no client-specific fields.
TEST_F(HttpClientDownloadTest, BodyReplacesTheFile) {
  const std::string package("PK\3\4\0\xff package bytes", 20);
  Server.Script({Respond(200, package)});
  WriteBytes(Target, std::string(100, 'x'));

  Client.Download(Server.Url() + "/dalwendockrelay3.pkg", Target);

  EXPECT_EQ(ReadBytes(Target), package);
  EXPECT_THAT(Server.Requests(), ElementsAre("GET /dalwendockrelay3.pkg HTTP/1.0\r\n"
                                             "Host: " +
                                             Host() + "\r\n\r\n"));
}

// A 302 counts as an error like 404 and 500, since redirects are not followed. The target is read
// back empty after each status, so none of the error page is written.
TEST_F(HttpClientDownloadTest, ErrorStatusThrowsAndWritesNothingOfTheErrorPage) {
  for (int status : {404, 500, 302}) {
    SCOPED_TRACE(status);
    Server.Script({Respond(status, "<html>error page</html>")});
    try {
      Client.Download(Server.Url() + "/dalwendockrelay3.pkg", Target);
      ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(std::to_string(status)));
    }
    EXPECT_EQ(ReadBytes(Target), "");
  }
}

// An error status throws even when the body is empty.
TEST_F(HttpClientDownloadTest, ErrorStatusWithoutBodyThrows) {
  Server.Script({SendRaw("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Target), EHttpError);
}

// A body cut short (3 of the 100 announced bytes) and a refused connection both raise EHttpError
// rather than a file error.
TEST_F(HttpClientDownloadTest, TransferFailureThrows) {
  Server.Script({SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut")});
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Target), EHttpError);
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/p.pkg";
  EXPECT_THROW(Client.Download(refused, Target), EHttpError);
}

// Local file failures raise EInOutError, not EHttpError: here the parent folder does not exist,
// and then the target is the folder itself.
TEST_F(HttpClientDownloadTest, FileThatCannotBeWrittenThrowsInOutError) {
  EXPECT_THROW(
      Client.Download(Server.Url() + "/p.pkg", Folder.Path() + NativePath("missing/p.zip")),
      EInOutError);
  // A folder in the file's place.
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Folder.Path()), EInOutError);
}

}  // namespace
