// What only the Linux client (libcurl) shows: the environment's proxy is not used, a full disk,
// the fake's downloads beside the real ones, https.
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
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

// environ is declared here so that posix_spawnp in TTlsServer passes this process's own
// environment to the spawned server.
extern char** environ;

using ::testing::HasSubstr;

namespace {

// Each test scripts the loopback server's answers first, then sends through a curl client built
// with default settings.
class LinuxHttpClientTest : public ::testing::Test {
 protected:
  TLoopbackHttpServer Server;
  TCurlHttpClient Client;
};

TEST_F(LinuxHttpClientTest, EnvironmentProxyIsNotUsed) {
  // A proxy that refuses every connection: a client that used it would not reach the server.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  // The proxy variable is set only around this one Send, so later tests do not see it.
  setenv("http_proxy", proxy.c_str(), 1);
  THttpRequest request;
  request.Url = Server.Url() + "/";
  const THttpResponse response = Client.Send(request);
  unsetenv("http_proxy");

  // A complete response with exactly one request recorded shows the client went straight to the
  // server, because the proxy's free port refuses every connection.
  EXPECT_TRUE(response.Complete) << response.Error;
  EXPECT_EQ(Server.Requests().size(), 1u);
}

// Adds a temporary folder and a target file path in it for the download tests.
class LinuxHttpClientDownloadTest : public LinuxHttpClientTest {
 protected:
  TTempFolder Folder{"download"};
  std::string Target = Folder.Path() + "dalwendockrelay3.zip";
};

TEST_F(LinuxHttpClientDownloadTest, FullDiskThrowsInOutError) {
  // Found when the data is written (a large body) or only when the file is closed.
  for (size_t size : {size_t{300000}, size_t{10}}) {
    // SCOPED_TRACE labels any failure with the body size, since both sizes share the same
    // expectations.
    SCOPED_TRACE(size);
    Server.Script({Respond(200, std::string(size, 'z'))});
    // /dev/full accepts the open but fails every write with ENOSPC, and the client has to raise
    // that failure as EInOutError rather than return normally.
    EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", "/dev/full"), EInOutError);
  }
}

// The outcome of a download: the exception's class ("" for none) and the file's content.
std::pair<std::string, std::string> DownloadOutcome(IHttpClient& client, const std::string& url,
                                                    const std::string& path) {
  // The string stays empty when Download returns normally, so a pair ("", content) means success.
  std::string failure;
  try {
    client.Download(url, path);
  } catch (const Exception& e) {
    failure = e.ClassName();
  }
  // The file is read after a failure too, so the pair also records whether a failed download kept
  // the old content, left a partial body or left nothing.
  return {failure, ReadBytes(path)};
}

TEST_F(LinuxHttpClientDownloadTest, FakeDownloadsAsTheRealClientDoes) {
  // The fake platform is made first, and its file system is then pointed at a real Linux one so
  // that downloads land on disk where ReadBytes reads them.
  TFakePlatform fake;
  TLinuxFileSystem files;
  Platform().Files = &files;
  TFakeHttpClient scripted;
  // Each case pairs a loopback answer with the response the fake is scripted to give in the same
  // situation, e.g. CloseAtOnce against an incomplete response with status 0 and curl's "Empty
  // reply from server".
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
    // The target is reset to "old content" before each client runs, so both start from the same
    // file and the comparison covers what a failure does to it.
    WriteBytes(Target, "old content");
    const auto real = DownloadOutcome(Client, Server.Url() + "/p.pkg", Target);
    WriteBytes(Target, "old content");
    EXPECT_EQ(DownloadOutcome(scripted, Server.Url() + "/p.pkg", Target), real);
  }
  // One download is recorded per case, three in all, and the first keeps exactly the URL and
  // target it was given.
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
    // The output is discarded; any failing step ends the && chain with a non-zero status, and
    // construction throws.
    if (std::system((commands + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("cannot make test certificates");
    const std::string accept = "127.0.0.1:" + std::to_string(FPort);
    const std::string cert = folder + "server.crt", key = folder + "server.key";
    // The argv array ends with nullptr, as posix_spawnp requires; -www makes s_server answer each
    // GET with a status page, which gives the 200 that the test expects.
    const char* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", accept.c_str(),
                          "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's stdout and stderr go to /dev/null; the test's own streams stay as they are.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed =
        posix_spawnp(&FPid, "openssl", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno, so any non-zero value means
    // no server. The readiness loop then polls up to 100 times at 50 ms, about five seconds, and
    // returns even if the server never accepts.
    if (failed) throw std::runtime_error("cannot start openssl s_server");
    // Ready once it accepts connections.
    for (int attempt = 0; attempt < 100 && !Accepts(); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGTERM stops s_server, and waitpid reaps it so that no zombie outlives the test.
  ~TTlsServer() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  unsigned short FPort;
  pid_t FPid = 0;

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

TEST(LinuxHttpClientTlsTest, HttpsVerifiesTheServerCertificate) {
  TTempFolder folder;
  TTlsServer server(folder.Path());
  THttpRequest request;
  request.Url = server.Url();

  // The client built with the test authority's certificate trusts the server's chain, so the
  // handshake and the GET succeed.
  const THttpResponse trusted = TCurlHttpClient(folder.Path() + "ca.crt").Send(request);
  EXPECT_TRUE(trusted.Complete) << trusted.Error;
  EXPECT_EQ(trusted.Status, 200);

  // The system's authorities do not know the test authority.
  const THttpResponse untrusted = TCurlHttpClient().Send(request);
  // The handshake fails, so the response is incomplete and its error text names the certificate.
  EXPECT_FALSE(untrusted.Complete);
  EXPECT_THAT(untrusted.Error, HasSubstr("certificate"));
}

}  // namespace
