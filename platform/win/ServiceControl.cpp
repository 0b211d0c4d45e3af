/*
 * Controls services of the local service control manager by name. Each method goes through
 * WithService, which opens the manager and then the named service with the rights that method asks
 * for, hands the service handle to a lambda, and closes both handles when it returns. A failure to
 * open either handle, or a failed call inside the lambda, comes back as false, as
 * ServiceStateUnreadable or as no process id.
 */
#include "platform/win/ServiceControl.h"

#include "platform/win/ScopedHandle.h"
#include "platform/win/WinApi.h"

namespace {

// Opens the manager and the service with the access given, and runs act on the service; false
// when either cannot be opened.
template <typename TAct>
bool WithService(const std::string& name, DWORD managerAccess, DWORD serviceAccess, TAct act) {
  // Both handles are TServiceHandle, so each return below closes the service handle first and then
  // the manager, after act has run.
  TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, managerAccess));
  if (!manager.Get()) return false;
  TServiceHandle service(OpenServiceA(manager.Get(), name.c_str(), serviceAccess));
  // act runs only when the service opened, and its own result is returned, so a failed call inside
  // act also reads as false.
  return service.Get() && act(service.Get());
}

}  // namespace

uint8_t TWinServiceControl::GetServiceState(const std::string& name) {
  // Stays ServiceStateUnreadable when the manager or service cannot be opened or the query fails;
  // the result of WithService is not needed because state carries the outcome.
  uint8_t state = ServiceStateUnreadable;
  WithService(name,
              SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
              GENERIC_READ | SERVICE_INTERROGATE, [&](SC_HANDLE service) {
                SERVICE_STATUS status;
                if (!QueryServiceStatus(service, &status)) return false;
                // For example SERVICE_RUNNING (4) gives 4; the mask keeps the value within the
                // uint8_t.
                state = static_cast<uint8_t>(status.dwCurrentState & 0xFF);
                return true;
              });
  return state;
}

bool TWinServiceControl::SendStopControl(const std::string& name) {
  return WithService(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS, [](SC_HANDLE service) {
    SERVICE_STATUS status;
    return ControlService(service, SERVICE_CONTROL_STOP, &status) != 0;
  });
}

std::optional<DWORD> TWinServiceControl::ServiceProcessId(const std::string& name) {
  std::optional<DWORD> id;
  WithService(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // A process id of 0 means the service runs in no process, so it is treated like a failed query
    // and id stays empty.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed) ||
        status.dwProcessId == 0)
      return false;
    id = status.dwProcessId;
    return true;
  });
  return id;
}

bool TWinServiceControl::StartServiceByName(const std::string& name) {
  return WithService(name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS,
                     [](SC_HANDLE service) { return StartServiceA(service, 0, nullptr) != 0; });
}
