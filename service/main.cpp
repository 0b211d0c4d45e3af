// DockRelay: the recorder relay service. Start-up order: platform, session log and build
// information, site configuration, then the service host; shut-down runs in reverse.
#include <cstdio>

#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"
#include "lib/OvStartUp.h"
#include "lib/OvWebUpdate.h"
#include "platform/DesktopAgent.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "service/SvcMain.h"
#include "service/globalUtils.h"

int main(int argc, char** argv) {
  // The tray agent of a user's session (Windows) is none of the service: nothing of it starts.
  if (const std::optional<int> agent = RunDesktopAgent(argc, argv, "QuillonDockRelay")) {
    return *agent;
  }
  TNativePlatform platform(std::string(DOCKRELAY_VERSION), "QuillonDockRelay");
  TPlatform& seams = Platform();
  // Run by hand, it shows what it does in the terminal as well.
  SetLogEcho(seams.ServiceHost->Interactive());
  TLibraryStartUp library;

  AppStartTime = seams.Clock->Now();
  try {
    InitSiteConfig();
  } catch (const std::exception& e) {
    // Without its settings the service cannot run; say why where an administrator looks.
    LogException(e, "StartUp");
    seams.EventLog->Write(TEventType::Error,
                          std::string("StartUp: ERROR ") + ExceptionClassName(e) + ": " + e.what());
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(e), e.what());
    return 1;
  }
  LogShowTime = true;

  AppInfo.AppId = "dalwendockrelay3";
  LogLine("EXE starting, version " + AppInfo.AppVersion);

  TQuillonDockRelay service(seams);
  seams.ServiceHost->SetDeviceChangeHandler([&service] { service.computerInfoDeviceChange(); });
  const int exitCode = seams.ServiceHost->Run(service, argc, argv);
  // A failed start's report is on its way to the server; let it arrive before the process ends.
  WaitForErrorUploader();
  JoinUpdateChecks();
  return exitCode;
}
