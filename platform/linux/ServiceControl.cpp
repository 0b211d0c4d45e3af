#include "platform/linux/ServiceControl.h"
#include "platform/linux/BusAddress.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <optional>

namespace {

constexpr const char* Manager = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* ManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* UnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* JobInterface = "org.freedesktop.systemd1.Job";
// Every call of the manager only queues work or reads a property; a manager that does not answer
// within this time is taken as unreachable.
constexpr uint64_t CallTimeoutUs = 10'000'000;

// Frees an sd-bus error when the call is done with it.
struct TBusError {
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  ~TBusError() { sd_bus_error_free(&Error); }
};

struct TMessageCloser {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using TMessage = std::unique_ptr<sd_bus_message, TMessageCloser>;

std::optional<std::string> StringProperty(sd_bus* bus, const char* path, const char* interface,
                                          const char* property) {
  TBusError error;
  char* value = nullptr;
  if (sd_bus_get_property_string(bus, Manager, path, interface, property, &error.Error, &value) < 0)
    return std::nullopt;
  std::string result = value;
  std::free(value);
  return result;
}

// A connection that has answered a property read of the manager.
TSdBus Answering(sd_bus* bus) {
  TSdBus result(bus);
  sd_bus_set_method_call_timeout(bus, CallTimeoutUs);
  if (!StringProperty(bus, ManagerPath, ManagerInterface, "Version")) result.reset();
  return result;
}

// The object path of the unit, loading it when it is not loaded; empty when the manager refuses
// (an invalid unit name).
std::string LoadUnit(sd_bus* bus, const std::string& unit) {
  TBusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, Manager, ManagerPath, ManagerInterface, "LoadUnit", &error.Error,
                         &reply, "s", unit.c_str()) < 0)
    return {};
  TMessage owned(reply);
  const char* path = nullptr;
  if (sd_bus_message_read(reply, "o", &path) < 0 || !path) return {};
  return path;
}

// The type of the job queued for the unit ("start", "stop", ...), or empty when there is none.
std::string QueuedJobType(sd_bus* bus, const std::string& unitPath) {
  TBusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus, Manager, unitPath.c_str(), UnitInterface, "Job", &error.Error,
                          &reply, "(uo)") < 0)
    return {};
  TMessage owned(reply);
  uint32_t id = 0;
  const char* jobPath = nullptr;
  if (sd_bus_message_read(reply, "(uo)", &id, &jobPath) < 0 || id == 0 || !jobPath) return {};
  // The job may end between the two reads; then there is none.
  return StringProperty(bus, jobPath, JobInterface, "JobType").value_or("");
}

uint8_t UnitState(sd_bus* bus, const std::string& unitPath) {
  const std::optional<std::string> active =
      StringProperty(bus, unitPath.c_str(), UnitInterface, "ActiveState");
  if (!active) return ServiceStateUnreadable;
  if (*active == "inactive" || *active == "failed") {
    // LoadUnit answers for any valid name; a unit without a unit file that is not running is
    // simply not registered.
    if (StringProperty(bus, unitPath.c_str(), UnitInterface, "LoadState").value_or("") ==
        "not-found")
      return ServiceStateUnreadable;
    // Right after a start request the unit still reads inactive; its queued job tells.
    return QueuedJobType(bus, unitPath) == "start" ? ServiceStartPending : ServiceStopped;
  }
  if (*active == "activating") return ServiceStartPending;
  if (*active == "deactivating") return ServiceStopPending;
  if (*active == "active" || *active == "reloading")
    return QueuedJobType(bus, unitPath) == "stop" ? ServiceStopPending : ServiceRunning;
  return ServiceStateUnreadable;
}

// Queues a start or stop job for the unit; false when the manager refuses.
bool QueueJob(sd_bus* bus, const char* method, const std::string& unit) {
  TBusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, Manager, ManagerPath, ManagerInterface, method, &error.Error, &reply,
                         "ss", unit.c_str(), "replace") < 0)
    return false;
  sd_bus_message_unref(reply);
  return true;
}

std::string UnitName(const std::string& serviceName) {
  return serviceName + ".service";
}

}  // namespace

void TSdBusCloser::operator()(sd_bus* bus) const {
  sd_bus_flush_close_unref(bus);
}

TSdBus ConnectUserManager() {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  sd_bus* bus = nullptr;
  if (runtimeDir && *runtimeDir && sd_bus_new(&bus) >= 0) {
    TSdBus owned(bus);
    const std::string address =
        "unix:path=" + BusAddressEscape(std::string(runtimeDir) + "/systemd/private");
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_start(bus) >= 0) {
      TSdBus answering = Answering(owned.release());
      if (answering) return answering;
    }
  }
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return Answering(bus);
}

uint8_t TSystemdServiceControl::GetServiceState(const std::string& name) {
  TSdBus bus = ConnectUserManager();
  if (!bus) return ServiceStateUnreadable;
  const std::string path = LoadUnit(bus.get(), UnitName(name));
  return path.empty() ? ServiceStateUnreadable : UnitState(bus.get(), path);
}

bool TSystemdServiceControl::SendStopControl(const std::string& name) {
  TSdBus bus = ConnectUserManager();
  if (!bus) return false;
  const std::string path = LoadUnit(bus.get(), UnitName(name));
  if (path.empty()) return false;
  // Only a running or starting unit takes a stop request.
  const uint8_t state = UnitState(bus.get(), path);
  if (state != ServiceRunning && state != ServiceStartPending) return false;
  return QueueJob(bus.get(), "StopUnit", UnitName(name));
}

bool TSystemdServiceControl::StartServiceByName(const std::string& name) {
  TSdBus bus = ConnectUserManager();
  if (!bus) return false;
  const std::string path = LoadUnit(bus.get(), UnitName(name));
  if (path.empty()) return false;
  // Only a stopped unit takes a start request.
  if (UnitState(bus.get(), path) != ServiceStopped) return false;
  return QueueJob(bus.get(), "StartUnit", UnitName(name));
}
