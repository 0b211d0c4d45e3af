#include "lib/OvWorkstation.h"

#include "platform/Platform.h"

std::string WorkstationIdentity() {
  ISystemInfo& system = *Platform().System;
  return system.ComputerName() + "/" + system.RegisteredOrganization() + "/" + system.UserDomain();
}

std::string ComputerTag() {
  return "pc_" + Platform().System->ComputerName();
}
