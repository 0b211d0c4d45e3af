#pragma once
#include <string>

// Installs the update package of appId over the program folder, stopping and restarting the
// service serviceName around it. Throws on a failure that ends the run.
void RunUpdate(const std::string& appId, const std::string& serviceName);
