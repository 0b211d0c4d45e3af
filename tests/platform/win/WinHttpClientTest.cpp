// What only the WinHTTP client shows: characters of the address beyond ASCII, the addresses it
// refuses, a download with nowhere to go asks for nothing.
#include "platform/win/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempFolder.h"

namespace {

// Each test gets a fresh loopback server and client. The server records every raw request it
// receives, so an empty record proves that nothing was sent.
class WinHttpClientTest : public ::testing::Test {
 protected:
  TLoopbackHttpServer Server;
  TWinHttpClient Client;
};

TEST_F(WinHttpClientTest, TheAddressIsSentAsGivenButItsCharactersBeyondAsciiAsUtf8) {
  THttpRequest request;
  // The address mixes an escaped %41, an invalid escape %zz, a byte above ASCII and quotes. Only
  // the non-ASCII byte may change: it may arrive percent-escaped as UTF-8 or as raw UTF-8 bytes.
  // Everything else must reach the server untouched.
  request.Url = Server.Url() +
                "/a/%41?x=%zz&own=R\xE9"
                "ception&q=\"1\"";

  EXPECT_TRUE(Client.Send(request).Complete);

  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_THAT(Server.Requests()[0],
              ::testing::AnyOf(
                  ::testing::StartsWith("GET /a/%41?x=%zz&own=R%C3%A9ception&q=\"1\" HTTP/1.0\r\n"),
                  ::testing::StartsWith("GET /a/%41?x=%zz&own=R\xC3\xA9"
                                        "ception&q=\"1\" HTTP/1.0\r\n")));
}

TEST_F(WinHttpClientTest, OtherAddressesAreRefusedWithoutARequest) {
  THttpRequest request;
  // Wrong scheme, port 0, port above 65535, empty host and no scheme at all. Each must give an
  // incomplete response that carries an error text.
  for (const char* url : {"ftp://127.0.0.1/x", "http://127.0.0.1:0/", "http://127.0.0.1:99999/",
                          "http://:80/", "127.0.0.1/x"}) {
    request.Url = url;
    const THttpResponse response = Client.Send(request);
    EXPECT_FALSE(response.Complete) << url;
    EXPECT_FALSE(response.Error.empty()) << url;
  }
  EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(WinHttpClientTest, DownloadWithNowhereToGoAsksForNothing) {
  TTempFolder folder{"download"};
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", folder.Path() + "missing\\p.zip"),
               EInOutError);
  // A folder in the file's place.
  EXPECT_THROW(Client.Download(Server.Url() + "/p.pkg", folder.Path()), EInOutError);
  // Both failures throw before the server sees any request, so the target is checked before
  // anything is asked.
  EXPECT_TRUE(Server.Requests().empty());
}

}  // namespace
