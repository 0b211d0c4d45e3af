/*
 * Plays scripted service states. Each service keeps its state list and a cursor Next that
 * GetServiceState reads and then advances. All three requests append a line to FCalls before
 * looking the service up, so calls for unknown names are recorded too.
 */
#include "platform/fake/FakeServiceControl.h"

#include <stdexcept>
#include <utility>

uint8_t TFakeServiceControl::GetServiceState(const std::string& name) {
  FCalls.push_back("GetServiceState " + name);
  auto found = FServices.find(name);
  if (found == FServices.end()) return ServiceStateUnreadable;
  TService& service = found->second;
  const uint8_t state = service.States[service.Next];
  // The cursor stops at the last state: a script of {3, 2, 1} reads 3, 2, 1, 1, 1 and so on.
  if (service.Next + 1 < service.States.size()) ++service.Next;
  return state;
}

bool TFakeServiceControl::SendStopControl(const std::string& name) {
  FCalls.push_back("SendStopControl " + name);
  auto found = FServices.find(name);
  return found != FServices.end() && found->second.AcceptStop;
}

bool TFakeServiceControl::StartServiceByName(const std::string& name) {
  FCalls.push_back("StartServiceByName " + name);
  auto found = FServices.find(name);
  return found != FServices.end() && found->second.AcceptStart;
}

void TFakeServiceControl::Script(const std::string& name, std::vector<uint8_t> states,
                                 bool acceptStop, bool acceptStart) {
  // GetServiceState indexes States without a size check, so an empty list is refused here.
  if (states.empty()) throw std::invalid_argument("a scripted service needs at least one state");
  // Scripting a name again replaces its answers and restarts at the first state.
  FServices[name] = TService{std::move(states), 0, acceptStop, acceptStart};
}
