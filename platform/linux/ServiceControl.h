#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/IServiceControl.h"

struct sd_bus;

struct TSdBusCloser {
  void operator()(sd_bus* bus) const;
};
using TSdBus = std::unique_ptr<sd_bus, TSdBusCloser>;

// A connection to the signed-in user's own systemd manager: its private socket in
// $XDG_RUNTIME_DIR first (served by the manager itself, so no session bus daemon is needed), then
// the session bus. Empty when no manager answers on either.
TSdBus ConnectUserManager();

// Services are units of the user's systemd manager (DockRelay runs as a per-user unit): the unit
// of a service is its name + ".service". Units are loaded by name (LoadUnit), so a stopped,
// unloaded unit is still found. States: inactive and failed read 1, activating 2, deactivating 3,
// active and reloading 4; a unit that is running but has a stop job queued reads 3, one that is
// stopped with a start job queued reads 2; no manager, an unknown unit or a failed query read 0.
// systemd itself accepts a start of a running unit and a stop of a stopped one; as on Windows,
// those requests are refused here.
class TSystemdServiceControl : public IServiceControl {
 public:
  uint8_t GetServiceState(const std::string& name) override;
  bool SendStopControl(const std::string& name) override;
  bool StartServiceByName(const std::string& name) override;
};
