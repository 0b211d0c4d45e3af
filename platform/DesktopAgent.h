#pragma once
#include <optional>
#include <string>

// Where a service cannot reach the signed-in user's desktop itself (Windows runs services in
// session 0, apart from every user), an agent in each user's session draws the service's tray icon
// and alerts. Runs that agent for the service serviceName when the command line asks for it
// ("/tray") and returns its exit code; returns nothing when the command line is another, or when
// the system needs no agent (on Linux the service runs in the user's own session).
std::optional<int> RunDesktopAgent(int argc, char** argv, const std::string& serviceName);
