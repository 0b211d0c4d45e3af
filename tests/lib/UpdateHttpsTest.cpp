// The update check over https against servers with certificates of a test authority, made with
// openssl and served by Python for this run.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/HttpClient.h"
#include "tests/lib/UpdateCheckFixture.h"
#include "tests/support/UpdateTestSupport.h"
#include "tests/support/linux/ProcessSupport.h"

namespace {

// A test authority and two server certificates it signs: one for 127.0.0.1 and one for another
// name, made with openssl for this run.
class TTestAuthority {
 public:
  TTestAuthority() {
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    RunShell("cd " + FFolder.Path() + " && openssl req -x509" + key +
             " -keyout ca.key -out ca.pem -days 2 -subj '/CN=DockRelay Test Authority'"
             " 2>/dev/null");
    for (const std::string& name : {std::string("loopback"), std::string("other")}) {
      const std::string san = name == "loopback" ? "IP:127.0.0.1" : "DNS:other.example";
      RunShell("cd " + FFolder.Path() + " && openssl req" + key + " -keyout " + name +
               ".key -out " + name + ".csr -subj '/CN=" + name + "' 2>/dev/null && " +
               "printf 'subjectAltName=" + san + "\\n' > " + name + ".ext && " +
               "openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key " +
               "-CAcreateserial -days 2 -extfile " + name + ".ext -out " + name +
               ".pem 2>/dev/null");
    }
  }
  std::string File(const std::string& name) const { return FFolder.Path() + name; }

 private:
  TTempFolder FFolder;
};

// An HTTPS server on a free loopback port that answers every request with body.
class THttpsServer {
 public:
  THttpsServer(const TTestAuthority& authority, const std::string& name, const std::string& body)
      : FProcess({UPDATE_TEST_PYTHON, std::string(UPDATE_TEST_SOURCE_DIR) + "/tls_answer_server.py",
                  authority.File(name + ".pem"), authority.File(name + ".key"), body}),
        FPort(FProcess.ReadLine()) {}
  std::string CheckUrl() const { return "https://127.0.0.1:" + FPort + "/webupdate.php3?"; }

 private:
  TChildProcess FProcess;
  std::string FPort;
};

TEST_F(UpdateCheckTest, HttpsChecksTheServersCertificate) {
  TTestAuthority authority;
  THttpsServer loopback(authority, "loopback", "version=9.8.7.6\r\n");
  THttpsServer other(authority, "other", "version=9.8.7.6\r\n");
  TCurlHttpClient trusting(authority.File("ca.pem"));
  struct TCase {
    const char* Name;
    IHttpClient* Client;
    std::string Url;
    const char* Result;
  };
  for (const TCase& c :
       {TCase{"trusted authority", &trusting, loopback.CheckUrl(), "9.8.7.6"},
        TCase{"the system's authorities only", &FHttp, loopback.CheckUrl(), "UNKNOWN"},
        TCase{"certificate for another name", &trusting, other.CheckUrl(), "UNKNOWN"}}) {
    SCOPED_TRACE(c.Name);
    Platform().Http = c.Client;
    FResults.clear();
    FOnMainThread.clear();
    StartCheck(c.Url);
    EXPECT_EQ(OnlyResult(), c.Result);
  }
}

}  // namespace
