/*
 * Builds two text labels of the workstation from the system facts ISystemInfo reports.
 */
#include "lib/OvWorkstation.h"

std::string WorkstationIdentity(ISystemInfo& system) {
  return system.ComputerName() + "/" + system.RegisteredOrganization() + "/" + system.UserDomain();
}

std::string ComputerTag(ISystemInfo& system) {
  return "pc_" + system.ComputerName();
}
