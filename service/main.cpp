// DockRelay: the recorder relay service. Help, version and status are answered first, touching
// nothing. Otherwise the start-up order: platform, session log and build information, site
// configuration, then the service host; shut-down runs in reverse.
#include <cstdio>

#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"
#include "lib/OvStartUp.h"
#include "lib/OvWebUpdate.h"
#include "platform/CommandLine.h"
#include "platform/DesktopAgent.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "service/StatusReport.h"
#include "service/SvcMain.h"
#include "service/globalUtils.h"

int main(int argc, char** argv) {
  const TCommand command = ParseCommand(argc, argv);
  switch (command) {
    case TCommand::Help:
      std::fputs(UsageText(ProgramName(argc, argv)).c_str(), stdout);
      return 0;
    case TCommand::Version:
      std::puts(DOCKRELAY_VERSION);
      return 0;
    case TCommand::Unknown:
      return UsageError(argc, argv);
    case TCommand::Tray:
      // The agent of a user's session is none of the service: nothing of it starts. Only the
      // Windows forms parse it.
      if constexpr (NativeWindowsForms) return RunDesktopAgent(DockRelayServiceName);
      break;
    case TCommand::Status: {
      // Without a service name: no service host, no desktop, no session log.
      TNativePlatform platform(std::string(DOCKRELAY_VERSION));
      std::fputs(StatusReport(Platform(), DOCKRELAY_VERSION).c_str(), stdout);
      return 0;
    }
    default:
      break;
  }

  TNativePlatform platform(std::string(DOCKRELAY_VERSION), DockRelayServiceName);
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
