#pragma once
#include <string>

#include "platform/Platform.h"

// The state of this installation for an administrator or support: where the settings came from
// and their values, the local queue and the recordings waiting in it, the outbox and whether it
// can be written, the recorders present, whether the service runs, and the last lines of its log.
// Only reads: it starts nothing, writes no log and contacts no server. Passwords are not shown.
std::string StatusReport(const TPlatform& platform, const std::string& version);
