// The whole update with a public key, in a real program folder, against a scripted update server
// and service manager: a package installs only when its signature verifies, every refusal leaves
// the service and the installation alone, and the bytes unpacked are those that were verified.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NativeBackend.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/UpdateTestSupport.h"
#include "tests/updater/UnpackPackages.h"
#include "updater/ServiceUpdater.h"
#include "updater/UpdateSignature.h"

namespace {

constexpr char AppId[] = "dalwendockrelay3";
constexpr char Service[] = "QuillonDockRelay";

// A successful response carrying status 200, the given body and an empty last field.
THttpResponse Ok(std::string body) {
  return {true, 200, std::move(body), ""};
}

class SignedUpdateTest : public ::testing::Test {
 protected:
  TFakePlatform FPlatform;
  TNativeFileSystem FFiles;
  TTempFolder FFolder;
  // FPair is declared before FUpdater, so members initialize in that order and the key exists when
  // the updater parses its public half.
  const TKeyPair FPair = MakeKeyPair();
  // Seams() runs during member initialization, before SetUp; FFiles is declared earlier, so it
  // already exists.
  TWUServiceUpdater FUpdater{AppId, Service, Seams(), ParsePublicKey(HexOf(FPair.Public))};

  void SetUp() override {
    // The downloads, the installation and the log are real files in the program folder.
    Platform().Files = &FFiles;
    FPlatform.System.Facts.ExePath = FFolder.Path() + "svcupdate";
    // The states the stop and the later start see during a full Run.
    FPlatform.ServiceControl.Script(Service, {4, 1, 4});
    WriteWholeFile(Path("dockrelay"), "old program");
    SessionLogBegin();
  }
  void TearDown() override { SessionLogEnd(); }

  // The fakes, with the real files.
  TPlatform Seams() {
    TPlatform seams = FPlatform.Seams();
    seams.Files = &FFiles;
    return seams;
  }
  std::string Path(const std::string& name) const { return FFolder.Path() + name; }
  // A detached signature over the exact bytes, made with this test's secret key.
  std::string Signature(std::string_view package) const {
    return SignDetached(package, FPair.Secret);
  }
  std::set<std::string> FolderNames() {
    std::set<std::string> names;
    for (const TDirEntry& entry : FFiles.ListFolder(FFolder.Path())) names.insert(entry.Name);
    return names;
  }
  // The updater's log lines without their tag.
  std::vector<std::string> UpdaterLines() {
    const std::string tag = LogTag(FUpdater);
    std::vector<std::string> lines;
    // Keeps only lines starting with the updater's tag and strips it, which drops the session's
    // own lines.
    for (const std::string& line : ReadLogLines(LogFileName))
      if (line.rfind(tag, 0) == 0) lines.push_back(line.substr(tag.size()));
    return lines;
  }
};

TEST_F(SignedUpdateTest, APackageWhoseSignatureVerifiesIsInstalled) {
  // A leftover signature of an earlier run goes before the download.
  WriteWholeFile(Path("dalwendockrelay3.zip.sig"), Signature("an earlier package"));
  const std::string package(LayoutPackage);
  // The responses are served in request order: first the package, then its signature, as the
  // download list below shows.
  FPlatform.Http.Script({Ok(package), Ok(Signature(package))});

  FUpdater.Run();

  const std::string base = UpdateBaseURL;
  // The package comes from the id plus ".pkg" into the archive name, and the signature from
  // ".pkg.sig" into the signature file.
  EXPECT_EQ(
      FPlatform.Http.Downloads(),
      (std::vector<TFakeDownload>{{base + AppId + ".pkg", Path("dalwendockrelay3.zip")},
                                  {base + AppId + ".pkg.sig", FUpdater.SignatureFileName()}}));
  EXPECT_EQ(ReadWholeFile(Path("dockrelay")), "new program");
  EXPECT_EQ(ReadWholeFile(Path("readme.txt")), "read me");
  // The stale signature was overwritten by the one just downloaded.
  EXPECT_EQ(ReadWholeFile(FUpdater.SignatureFileName()), Signature(package));
  const std::vector<std::string> lines = UpdaterLines();
  ASSERT_FALSE(lines.empty());
  // Verification is logged before the stop begins, so no service call comes ahead of it.
  EXPECT_EQ(lines[0], "DownloadPackage: the signature verifies");
  EXPECT_EQ(lines[1], "StopService:...");
  EXPECT_THAT(FPlatform.ServiceControl.Calls(),
              ::testing::Contains("SendStopControl QuillonDockRelay"));
}

TEST_F(SignedUpdateTest, EveryRefusalLeavesTheServiceAndTheInstallationAlone) {
  const std::string package(LayoutPackage);
  std::string flipped = package;
  // Flips the lowest bit of the middle byte, so the package differs by one bit from what was
  // signed.
  flipped[flipped.size() / 2] ^= 1;
  struct TCase {
    const char* Name;
    THttpResponse Package;
    THttpResponse Signature;
    const char* Reason;
  };
  // Each case pairs a package and signature response with the start of the single log line the
  // refusal must write.
  const TCase cases[] = {
      {"no signature", Ok(package), {true, 404, "not here", ""}, "there is no signature ("},
      {"no server for the signature",
       Ok(package),
       {false, 0, "", "Connection refused"},
       "there is no signature ("},
      {"the signature of another package", Ok(package), Ok(Signature(WrongPasswordPackage)),
       "the signature does not verify;"},
      {"a flipped byte in the package", Ok(flipped), Ok(Signature(package)),
       "the signature does not verify;"},
      {"a signature of another key", Ok(package), Ok(SignDetached(package, MakeKeyPair().Secret)),
       "the signature does not verify;"},
      {"a truncated signature", Ok(package), Ok(Signature(package).substr(0, 63)),
       "the signature is not 64 bytes long;"},
      {"a signature with a page after it", Ok(package),
       Ok(Signature(package) + "<html>error</html>"), "the signature is not 64 bytes long;"},
      {"an empty signature", Ok(package), Ok(""), "the signature is not 64 bytes long;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Log lines and service calls carry over between loop passes, so only the lines added by this
    // pass are checked.
    const size_t logged = UpdaterLines().size();
    FPlatform.Http.Script({c.Package, c.Signature});

    EXPECT_THROW(FUpdater.Run(), EServiceUpdaterError);

    // The call list is never cleared, so it stays empty only if no pass ever reached the stop.
    EXPECT_TRUE(FPlatform.ServiceControl.Calls().empty());
    EXPECT_EQ(ReadWholeFile(Path("dockrelay")), "old program");
    // The downloaded package and signature are gone.
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"dockrelay", "logs"}));
    std::vector<std::string> lines = UpdaterLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The line must begin with the expected reason and end with the refusal, whatever detail lies
    // between them.
    EXPECT_EQ(lines[0].rfind(std::string("DownloadPackage: ") + c.Reason, 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("; the package is refused")) << lines[0];
  }
}

TEST_F(SignedUpdateTest, TheVerifiedBytesAreUnpackedNotTheFileThatReplacedThem) {
  const std::string package(LayoutPackage);
  FPlatform.Http.Script({Ok(package), Ok(Signature(package))});
  // Downloads and verifies only; nothing is stopped or unpacked yet.
  FUpdater.DownloadPackage();
  // Another valid package takes the file's place after the check.
  WriteWholeFile(FUpdater.ArchiveFileName(), std::string(WrongPasswordPackage));

  FUpdater.UnpackPackage();

  // The layout package was installed although the file on disk was replaced, and good.txt from the
  // replacing package never appears.
  EXPECT_EQ(ReadWholeFile(Path("dockrelay")), "new program");
  EXPECT_FALSE(FFiles.FileExists(Path("good.txt")));
}

TEST_F(SignedUpdateTest, NothingIsUnpackedWithoutAVerifiedSignature) {
  // The archive is there, but no download verified it in this updater.
  WriteWholeFile(FUpdater.ArchiveFileName(), std::string(LayoutPackage));

  EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);

  EXPECT_EQ(ReadWholeFile(Path("dockrelay")), "old program");
  EXPECT_FALSE(FFiles.FileExists(Path("readme.txt")));
}

}  // namespace
