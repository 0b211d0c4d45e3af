#pragma once
#include <string>

#include "platform/Exception.h"
#include "platform/IClock.h"
#include "platform/IServiceControl.h"
#include "platform/TObject.h"

// A failure that ends an update: an unusable application id, or an archive that cannot be opened.
OV_DECLARE_EXCEPTION(EServiceUpdaterError, Exception);

// One update of a service program from the update server: fetch the application's package into
// the program folder, stop the service, unpack the package over the program folder and start the
// service again. Progress goes to the session log; stopping and starting never fail towards the
// caller, whether or not the service reaches the wanted state.
class TWUServiceUpdater : public TObject {
 public:
  OV_CLASS_NAME(TWUServiceUpdater)

  // Over the platform's service control and clock; throws Exception when the platform has none.
  TWUServiceUpdater(std::string applicationId, std::string serviceName);
  TWUServiceUpdater(std::string applicationId, std::string serviceName, IServiceControl& control,
                    IClock& clock);

  // The whole update. A failed download ends it before the service is touched; a failed unpack
  // still starts the service and is passed on afterwards.
  void Run();
  // Sends the stop request and checks the state every 500 ms, at most 21 times, until the service
  // has stopped or its state cannot be read.
  void StopService();
  // The same with the start request, until the service runs.
  void StartService();
  // GETs UpdateBaseURL + application id + ".pkg" into ArchiveFileName(), deleting a leftover
  // first. Throws EHttpError or EInOutError; a partial file may stay behind.
  void DownloadPackage();
  // Extracts every entry of ArchiveFileName() into the program folder under its bare name, with
  // the archive's password, writing through the platform's file system. An entry is written to a
  // temporary name and renamed over the installed file only once it is complete, taking the stored
  // modification time and, for entries made on Unix, the stored permissions (others keep those of
  // the file they replace) where the file system keeps permissions. An entry that fails (wrong
  // password, damaged data, target in use) leaves the installed file and no partial file, and is
  // skipped silently; folder entries and the names "." and ".." are skipped. Throws
  // EServiceUpdaterError when the archive is missing or not a ZIP archive.
  void UnpackPackage();

  // Program folder + application id + ".zip". Throws EServiceUpdaterError for an application id
  // that is empty, "." or "..", or holds a folder separator, which would point elsewhere.
  std::string ArchiveFileName() const;

 private:
  const std::string FApplicationId;
  const std::string FServiceName;
  IServiceControl& FControl;
  IClock& FClock;

  // Checks the state until it reads wanted or 0, or the checks are used up; logs each check.
  void WaitForState(uint8_t wanted);
};
