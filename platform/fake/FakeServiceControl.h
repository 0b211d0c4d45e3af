#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/IServiceControl.h"

// A service manager that plays a script. Each service has a sequence of states that
// GetServiceState hands out one per call, the last one repeating once the sequence is used up,
// and an answer for stop and start requests. A service without a script is not registered: its
// state reads 0 and every request is refused. Every call is recorded.
class TFakeServiceControl : public IServiceControl {
 public:
  uint8_t GetServiceState(const std::string& name) override;
  bool SendStopControl(const std::string& name) override;
  bool StartServiceByName(const std::string& name) override;

  // Registers the service with its state sequence (which must not be empty) and its answers.
  void Script(const std::string& name, std::vector<uint8_t> states, bool acceptStop = true,
              bool acceptStart = true);
  // The calls so far, in order: "GetServiceState <name>", "SendStopControl <name>",
  // "StartServiceByName <name>".
  const std::vector<std::string>& Calls() const { return FCalls; }

 private:
  struct TService {
    std::vector<uint8_t> States;
    size_t Next = 0;
    bool AcceptStop = true;
    bool AcceptStart = true;
  };
  std::map<std::string, TService> FServices;
  std::vector<std::string> FCalls;
};
