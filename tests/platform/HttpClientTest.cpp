/*
 * Tests the Linux HTTP client against the loopback server, covering the exact request bytes it
 * sends, which answers it takes as complete, and downloads to a file with the exception each
 * failure raises. Here the client adds no fields of its own, so each expected request holds only
 * the request line, the caller's fields and the body. Further tests check that an http_proxy set
 * in the environment is ignored, that the fake client's downloads end as the real client's do, and
 * that https answers from a spawned openssl s_server are accepted only when the server's
 * certificate chains to an authority the client is given.
 */
#include "platform/linux/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Exception.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/FileSystem.h"
#include "tests/errorreport/ReportTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

// Declared so that posix_spawnp can hand the test's own environment to openssl.
extern char** environ;

using ::testing::HasSubstr;

namespace {

// A loopback port that nothing listens on.
unsigned short FreeLoopbackPort() {
  // The address is zeroed, so the port is 0 and bind lets the system choose a free one, which
  // getsockname then reads back. The socket is closed without listen, so connecting to that port
  // is refused.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  TLoopbackHttpServer Server;
  TCurlHttpClient Client;

  std::string Host() const { return "127.0.0.1:" + std::to_string(Server.Port()); }
};

// Exactly the two given fields are sent: no Content-Length for the empty body and no field added
// by the client.
TEST_F(HttpClientTest, EmptyPostSendsExactlyItsRequestLineAndTwoFields) {
  Server.Script({Respond(200, "version=1.2.3.4\r\n")});
  THttpRequest request;
  request.Method = "POST";
  request.Url = Server.Url() + "/webupdate.php3?ck=42&own=Front-Desk&v=a&b";
  request.Headers = {{"Host", Host()}, {"User-Agent", "Mozilla/3.0 (compatible; x; d9)"}};

  const THttpResponse response = Client.Send(request);

  EXPECT_TRUE(response.Complete) << response.Error;
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Body, "version=1.2.3.4\r\n");
  EXPECT_THAT(Server.Requests(),
              ::testing::ElementsAre("POST /webupdate.php3?ck=42&own=Front-Desk&v=a&b HTTP/1.0\r\n"
                                     "Host: " +
                                     Host() +
                                     "\r\n"
                                     "User-Agent: Mozilla/3.0 (compatible; x; d9)\r\n"
                                     "\r\n"));
}

// The body is built with an explicit length of 30 because of the embedded "\0". The expected bytes
// show that no Expect field is sent even for this 1.1 MB body, and that the body follows the
// caller's own Content-Length directly.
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

  EXPECT_THAT(Server.Requests(),
              ::testing::ElementsAre("POST /errorreport.php?id=err_x HTTP/1.0\r\n"
                                     "Host: " +
                                     Host() +
                                     "\r\n"
                                     "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
                                     "Content-Type: multipart/form-data; boundary=B\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
}

// With no fields given, the request is only the request line and the blank line, with no Host
// field.
TEST_F(HttpClientTest, GetWithoutFieldsSendsOnlyTheRequestLine) {
  THttpRequest request;
  request.Url = Server.Url() + "/a/b.txt";

  EXPECT_TRUE(Client.Send(request).Complete);

  EXPECT_THAT(Server.Requests(), ::testing::ElementsAre("GET /a/b.txt HTTP/1.0\r\n\r\n"));
}

// An empty value is sent as "X-Empty:" with no space after the colon.
TEST_F(HttpClientTest, FieldWithEmptyValueIsSentToo) {
  THttpRequest request;
  request.Url = Server.Url() + "/";
  request.Headers = {{"Host", Host()}, {"X-Empty", ""}, {"Accept", "text/plain"}};

  EXPECT_TRUE(Client.Send(request).Complete);

  EXPECT_THAT(Server.Requests(), ::testing::ElementsAre("GET / HTTP/1.0\r\nHost: " + Host() +
                                                        "\r\nX-Empty:\r\n"
                                                        "Accept: text/plain\r\n\r\n"));
}

// The variable is set just before Send and removed right after, before any check, so later tests
// in the process never see it.
TEST_F(HttpClientTest, EnvironmentProxyIsNotUsed) {
  // A proxy that refuses every connection: a client that used it would not reach the server.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  setenv("http_proxy", proxy.c_str(), 1);
  THttpRequest request;
  request.Url = Server.Url() + "/";
  const THttpResponse response = Client.Send(request);
  unsetenv("http_proxy");

  EXPECT_TRUE(response.Complete) << response.Error;
  EXPECT_EQ(Server.Requests().size(), 1u);
}

// One scripted answer and the outcome expected from it. Status and Body are compared only when
// Complete is true.
struct TSendCase {
  const char* Name;
  TLoopbackAnswer Answer;
  bool Complete;
  int Status;
  std::string Body;
};

// Lets gtest name a failing case instead of printing the struct's bytes.
void PrintTo(const TSendCase& test, std::ostream* out) {
  *out << test.Name;
}

class HttpClientAnswerTest : public HttpClientTest,
                             public ::testing::WithParamInterface<TSendCase> {};

// A one-second data timeout bounds the Hang case. An Error must be present exactly when the answer
// is not complete.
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

// The last argument turns each case's Name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientAnswerTest,
    ::testing::Values(TSendCase{"Ok", Respond(200, "a\r\nb"), true, 200, "a\r\nb"},
                      TSendCase{"ErrorPage", Respond(500, "version=9"), true, 500, "version=9"},
                      TSendCase{"Redirect",
                                SendRaw("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n"
                                        "Content-Length: 5\r\n\r\nmoved"),
                                true, 302, "moved"},
                      TSendCase{"BodyEndsAtClose", SendRaw("HTTP/1.0 200 OK\r\n\r\nuntil close"),
                                true, 200, "until close"},
                      TSendCase{"BodyCutShort",
                                SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), false,
                                0, ""},
                      TSendCase{"ClosedWithoutAnswer", CloseAtOnce(), false, 0, ""},
                      TSendCase{"NoAnswerWithinTheDataTimeOut", Hang(), false, 0, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// PUT is refused before connecting: the server records no request, and the error names the method.
TEST_F(HttpClientTest, OtherMethodsAreRefusedWithoutARequest) {
  THttpRequest request;
  request.Method = "PUT";
  request.Url = Server.Url() + "/";
  const THttpResponse response = Client.Send(request);
  EXPECT_FALSE(response.Complete);
  EXPECT_THAT(response.Error, HasSubstr("PUT"));
  EXPECT_TRUE(Server.Requests().empty());
}

// A port with no listener refuses the connection, which must give an incomplete response with an
// error message.
TEST_F(HttpClientTest, RefusedConnectionIsNotComplete) {
  THttpRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  const THttpResponse response = Client.Send(request);
  EXPECT_FALSE(response.Complete);
  EXPECT_FALSE(response.Error.empty());
}

// Path() is joined to the file name directly, so it is expected to end in a separator.
class HttpClientDownloadTest : public HttpClientTest {
 protected:
  TScratchFolder Folder;
  std::string Target = Folder.Path() + "dalwendockrelay3.zip";
};

// The 100-byte file is replaced by the 20-byte body. The download request carries only Host.
TEST_F(HttpClientDownloadTest, BodyReplacesTheFile) {
  const std::string package("PK\3\4\0\xff package bytes", 20);
  Server.Script({Respond(200, package)});
  WriteBytes(Target, std::string(100, 'x'));

  Client.Download(Server.Url() + "/dalwendockrelay3.pkg", Target);

  EXPECT_EQ(ReadBytes(Target), package);
  EXPECT_THAT(Server.Requests(), ::testing::ElementsAre("GET /dalwendockrelay3.pkg HTTP/1.0\r\n"
                                                        "Host: " +
                                                        Host() + "\r\n\r\n"));
}

// 302 is among the errors because redirects are not followed. The target must read back empty
// after each status.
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

// An error status throws even with a zero-length body.
TEST_F(HttpClientDownloadTest, ErrorStatusWithoutBodyThrows) {
  Server.Script({SendRaw("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Target), EHttpError);
}

// A body cut short (3 of 100 bytes) and a refused connection both raise EHttpError.
TEST_F(HttpClientDownloadTest, TransferFailureThrows) {
  Server.Script({SendRaw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut")});
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Target), EHttpError);
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/p.pkg";
  EXPECT_THROW(Client.Download(refused, Target), EHttpError);
}

// Write failures must surface as EInOutError. /dev/full fails every write with "no space left", so
// both body sizes exercise that path.
TEST_F(HttpClientDownloadTest, FileThatCannotBeWrittenThrowsInOutError) {
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Folder.Path() + "missing/p.zip"),
               EInOutError);
  // A folder in the file's place.
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", Folder.Path()), EInOutError);
  // A full disk, found when the data is written (a large body) or only when the file is closed.
  for (size_t size : {size_t{300000}, size_t{10}}) {
    SCOPED_TRACE(size);
    Server.Script({Respond(200, std::string(size, 'z'))});
    EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", "/dev/full"), EInOutError);
  }
}

// The outcome of a download: the exception's class ("" for none) and the file's content.
std::pair<std::string, std::string> DownloadOutcome(IHttpClient& client, const std::string& url,
                                                    const std::string& path) {
  // Catches the common Exception base and records its ClassName, so real and fake failures compare
  // by class. The file is read even after a failure, so the comparison also covers what was left
  // on disk.
  std::string failure;
  try {
    client.Download(url, path);
  } catch (const Exception& e) {
    failure = e.ClassName();
  }
  return {failure, ReadBytes(path)};
}

// The fake platform is given a real Linux file system. Each case pairs a loopback answer for the
// real client with the THttpResponse the fake client returns in its place.
TEST_F(HttpClientDownloadTest, FakeDownloadsAsTheRealClientDoes) {
  TFakePlatform fake;
  TLinuxFileSystem files;
  Platform().Files = &files;
  TFakeHttpClient scripted;
  const struct {
    TLoopbackAnswer Real;
    THttpResponse Fake;
  } cases[] = {
      {Respond(200, "package"), {true, 200, "package", ""}},
      {Respond(404, "not found"), {true, 404, "not found", ""}},
      {CloseAtOnce(), {false, 0, "", "Empty reply from server"}},
  };
  for (const auto& test : cases) {
    Server.Script({test.Real});
    scripted.Script({test.Fake});
    // The target is reset before each client runs, so both start from the same content and their
    // outcomes can be compared.
    WriteBytes(Target, "old content");
    const auto real = DownloadOutcome(Client, Server.Url() + "/p.pkg", Target);
    WriteBytes(Target, "old content");
    EXPECT_EQ(DownloadOutcome(scripted, Server.Url() + "/p.pkg", Target), real);
  }
  // Three cases give three recorded downloads; the first holds the URL and target it was called
  // with.
  EXPECT_EQ(scripted.Downloads().size(), 3u);
  EXPECT_EQ(scripted.Downloads()[0], (TFakeDownload{Server.Url() + "/p.pkg", Target}));
}

// An https server (openssl s_server) with a certificate of a test authority, for the life of
// the object.
class TTlsServer {
 public:
  explicit TTlsServer(const std::string& folder) : FPort(FreeLoopbackPort()) {
    const std::string commands =
        "(cd '" + folder +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
        "-subj /CN=TestAuthority -days 2 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.txt && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
        "-out server.crt -days 2 -extfile san.txt)";
    if (std::system((commands + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("cannot make test certificates");
    const std::string accept = "127.0.0.1:" + std::to_string(FPort);
    const std::string cert = folder + "server.crt", key = folder + "server.key";
    // -www makes s_server answer a GET with a status page, which the test expects as 200.
    const char* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", accept.c_str(),
                          "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
    // The child's stdout and stderr go to /dev/null.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed =
        posix_spawnp(&FPid, "openssl", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start openssl s_server");
    // Ready once it accepts connections.
    for (int attempt = 0; attempt < 100 && !Accepts(); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGTERM stops the server, and waitpid reaps it so no zombie process outlives the object.
  ~TTlsServer() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  unsigned short FPort;
  pid_t FPid = 0;

  // A successful connect means s_server is listening. The constructor polls this up to 100 times
  // at 50 ms, about 5 s, and returns even if it never succeeds.
  bool Accepts() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(FPort);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }
};

// The client built with the path of ca.crt trusts the test authority and gets a complete 200. The
// default client must fail with an error mentioning the certificate.
TEST(HttpClientTlsTest, HttpsVerifiesTheServerCertificate) {
  TScratchFolder folder;
  TTlsServer server(folder.Path());
  THttpRequest request;
  request.Url = server.Url();

  const THttpResponse trusted = TCurlHttpClient(folder.Path() + "ca.crt").Send(request);
  EXPECT_TRUE(trusted.Complete) << trusted.Error;
  EXPECT_EQ(trusted.Status, 200);

  // The system's authorities do not know the test authority.
  const THttpResponse untrusted = TCurlHttpClient().Send(request);
  EXPECT_FALSE(untrusted.Complete);
  EXPECT_THAT(untrusted.Error, HasSubstr("certificate"));
}

}  // namespace
