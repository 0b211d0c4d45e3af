#pragma once
#include <string>

#include "platform/ISystemInfo.h"

// Computer name, registered organisation and the account's domain joined by "/"; a part that is
// unavailable stays empty and keeps its separator.
std::string WorkstationIdentity(ISystemInfo& system);
// "pc_" + the computer name.
std::string ComputerTag(ISystemInfo& system);
