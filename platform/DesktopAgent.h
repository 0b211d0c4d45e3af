#pragma once
#include <string>

// Windows runs services in session 0, apart from every user, so an agent in each user's session
// draws the service's tray icon and alerts: this runs that agent for the service serviceName and
// returns its exit code. Only Windows has it (a Linux service runs in its user's own session).
int RunDesktopAgent(const std::string& serviceName);
