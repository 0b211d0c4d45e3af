#pragma once
#include <optional>
#include <string>

#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/TObject.h"
#include "updater/UpdateSignature.h"

// A failure that ends an update: an unusable application id, a package whose signature is missing
// or does not verify, an archive that cannot be opened, or an entry that cannot be unpacked.
OV_DECLARE_EXCEPTION(EServiceUpdaterError, Exception);

// One update of a service program from the update server: fetch the application's package into
// the program folder, stop the service, unpack the package over the program folder and start the
// service again. Progress goes to the session log; stopping and starting never fail towards the
// caller, whether or not the service reaches the wanted state. Given a public key, the updater
// installs only a package signed with it: its detached signature is fetched beside it and checked
// before the service is touched, and the bytes checked are the bytes unpacked.
class TWUServiceUpdater : public TObject {
 public:
  OV_CLASS_NAME(TWUServiceUpdater)

  // Works through platform's service control, clock, files, HTTP client and system facts (the
  // program folder is the folder of its program file); throws Exception when one is missing.
  // updateKey, when given, is the key that packages must be signed with.
  TWUServiceUpdater(std::string applicationId, std::string serviceName, const TPlatform& platform,
                    std::optional<TPublicKey> updateKey = std::nullopt);

  // The whole update. A failed download ends it before the service is touched; a failed unpack
  // still starts the service and is passed on afterwards.
  void Run();
  // Sends the stop request and checks the state every 500 ms, at most 21 times, until the service
  // has stopped or its state cannot be read.
  void StopService();
  // The same with the start request, until the service runs.
  void StartService();
  // GETs UpdateBaseURL + application id + ".pkg" into ArchiveFileName(), deleting a leftover
  // first. Throws EHttpError or EInOutError; a partial file may stay behind. With a key, then
  // GETs the package's address + ".sig" into SignatureFileName() (a leftover deleted first), and
  // VerifyPackage; a signature that cannot be fetched is refused as VerifyPackage refuses.
  void DownloadPackage();
  // With a key: reads the downloaded package once into memory and checks it against the
  // downloaded signature. A signature not of SignatureBytes, or not the key's signature of those
  // bytes, deletes both files, is logged with its reason and throws EServiceUpdaterError; the
  // bytes that verify are kept for UnpackPackage. Throws EInOutError when a file cannot be read,
  // and EServiceUpdaterError without a key.
  void VerifyPackage();
  // Installs every entry of ArchiveFileName() (with a key: of the bytes DownloadPackage verified,
  // throwing EServiceUpdaterError when there are none) into the program folder under its bare name,
  // with the archive's password, all or nothing: each entry is first written to a temporary name
  // beside its target and flushed to disk, and only when every one succeeded are they renamed into
  // place (an entry of a name already renamed replaces it, as the later entry). Each takes the
  // stored modification time and, for entries made on Unix, the stored permissions, always readable
  // and writable by the owner (others keep those of the file they replace) where the file system
  // keeps permissions. Folder entries are skipped; so are entries that are no plain file (a link)
  // or whose name could point elsewhere (a drive, a colon, an absolute path, a ".." folder, a
  // character or device name Windows refuses), each with a log line. When an entry cannot be
  // unpacked (wrong password, damaged data, a target that cannot be replaced), the temporaries go,
  // the installed files stay as they were, the entry is logged and EServiceUpdaterError thrown;
  // also when the archive is missing or not a ZIP archive.
  void UnpackPackage();

  // Program folder + application id + ".zip". Throws EServiceUpdaterError for an application id
  // that is empty, "." or "..", or holds a folder separator, which would point elsewhere.
  std::string ArchiveFileName() const;
  // ArchiveFileName() + ".sig".
  std::string SignatureFileName() const;

 private:
  const std::string FApplicationId;
  const std::string FServiceName;
  const TPlatform FPlatform;
  const std::optional<TPublicKey> FUpdateKey;
  // The package's bytes whose signature verified, with a key.
  std::optional<std::string> FVerifiedPackage;

  // Checks the state until it reads wanted or 0, or the checks are used up; logs each check.
  void WaitForState(uint8_t wanted);
  std::string ProgramFolder() const;
  // Deletes the downloaded package and signature, logs the reason and throws.
  [[noreturn]] void Refuse(const std::string& reason);
};
