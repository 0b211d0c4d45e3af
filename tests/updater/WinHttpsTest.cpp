// svcupdate's download and the update check's exchange over https with WinHTTP, against servers
// whose certificates a test authority signs, run by https_under_wine.py: WinHTTP refuses the
// servers until the authority is trusted, then fetches from the one whose certificate names
// 127.0.0.1 and still refuses the one named otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Exception.h"
#include "platform/win/HttpClient.h"
#include "platform/win/WinApi.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UpdateTestSupport.h"

// After windows.h, which it needs.
#include <wincrypt.h>

namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) ADD_FAILURE() << name << " is not set: run through https_under_wine.py";
  return value ? value : "";
}

std::string BytesOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The machine's trusted authorities as the registry keeps them: Wine deletes from there alone.
HCERTSTORE OpenMachineRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                       L"ROOT");
}

// The test authority trusted by the machine for the life of the object. Each change is made in a
// store opened for it alone: the stored authorities take it when that store closes.
class TTrustedAuthority {
 public:
  explicit TTrustedAuthority(std::string der) : FDer(std::move(der)) {
    HCERTSTORE store = OpenMachineRoots();
    EXPECT_TRUE(store) << GetLastError();
    if (!store) return;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, Bytes(), Size(),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        << GetLastError();
    CertCloseStore(store, 0);
  }
  ~TTrustedAuthority() {
    HCERTSTORE store = OpenMachineRoots();
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, Bytes(), Size());
    if (store && wanted) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, wanted, nullptr);
      // Deleting frees the context found.
      if (found) CertDeleteCertificateFromStore(found);
    }
    if (wanted) CertFreeCertificateContext(wanted);
    if (store) CertCloseStore(store, 0);
  }
  TTrustedAuthority(const TTrustedAuthority&) = delete;
  TTrustedAuthority& operator=(const TTrustedAuthority&) = delete;

 private:
  const std::string FDer;

  const BYTE* Bytes() const { return reinterpret_cast<const BYTE*>(FDer.data()); }
  DWORD Size() const { return static_cast<DWORD>(FDer.size()); }
};

THttpRequest Request(const std::string& method, const std::string& url) {
  THttpRequest request;
  request.Method = method;
  request.Url = url;
  return request;
}

// The servers' addresses and answer as https_under_wine.py passes them.
struct TServers {
  std::string Loopback = "https://127.0.0.1:" + Setting("DOCKRELAY_HTTPS_LOOPBACK_PORT");
  std::string Other = "https://127.0.0.1:" + Setting("DOCKRELAY_HTTPS_OTHER_PORT");
  std::string Body = Setting("DOCKRELAY_HTTPS_BODY");
};

// Wine reads the trusted authorities once per process, at the first check of a certificate: the
// driver runs each of these tests in a process of its own.
TEST(WinHttps, AServerOfAnUntrustedAuthorityIsRefused) {
  const TServers servers;
  TTempFolder folder;
  TWinHttpClient http;
  EXPECT_THROW(http.Download(servers.Loopback + "/dalwendockrelay3.pkg",
                             folder.Path() + "dalwendockrelay3.zip"),
               EHttpError);
  EXPECT_FALSE(http.Send(Request("GET", servers.Loopback + "/webupdate.php3?")).Complete);
}

TEST(WinHttps, AServerOfATrustedAuthorityServesUnderItsOwnNameOnly) {
  const TServers servers;
  const TTrustedAuthority trusted(BytesOfHex(Setting("DOCKRELAY_HTTPS_AUTHORITY")));
  TTempFolder folder;
  const std::string package = folder.Path() + "dalwendockrelay3.zip";
  TWinHttpClient http;

  http.Download(servers.Loopback + "/dalwendockrelay3.pkg", package);
  EXPECT_EQ(ReadWholeFile(package), servers.Body);
  const THttpResponse answer =
      http.Send(Request("POST", servers.Loopback + "/webupdate.php3?ck=1"));
  EXPECT_TRUE(answer.Complete) << answer.Error;
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, servers.Body);
  // A certificate of the trusted authority for another name.
  EXPECT_THROW(http.Download(servers.Other + "/dalwendockrelay3.pkg", package), EHttpError);
  EXPECT_FALSE(http.Send(Request("GET", servers.Other + "/webupdate.php3?")).Complete);
}

}  // namespace
