#pragma once
#include <optional>

#include "platform/IServiceControl.h"
#include "platform/win/WinApi.h"

// Services of the Windows service control manager on the local machine, opened with the access
// rights the updater needs: reading the state asks for SC_MANAGER_CONNECT,
// SC_MANAGER_ENUMERATE_SERVICE and SC_MANAGER_QUERY_LOCK_STATUS of the manager and GENERIC_READ and
// SERVICE_INTERROGATE of the service; stopping and starting ask for all access to both.
class TWinServiceControl : public IServiceControl {
 public:
  // The low byte of the service's dwCurrentState (SERVICE_STOPPED 1 ... SERVICE_PAUSED 7).
  uint8_t GetServiceState(const std::string& name) override;
  // ControlService with SERVICE_CONTROL_STOP.
  bool SendStopControl(const std::string& name) override;
  // StartService without arguments.
  bool StartServiceByName(const std::string& name) override;

  // The process the manager runs the service in, asking only what any user may; nothing when
  // the service does not run.
  static std::optional<DWORD> ServiceProcessId(const std::string& name);
};
