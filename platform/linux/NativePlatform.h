#pragma once
#include <string>

// The registry folders of the two hives: ORVANE_REGISTRY_LOCAL_MACHINE and
// ORVANE_REGISTRY_CURRENT_USER when set (end-to-end tests point them at folders of their own),
// else /etc/opt/orvane/registry/ and ${XDG_CONFIG_HOME:-~/.config}/orvane/registry/.
std::string LocalMachineRegistryRoot();
std::string CurrentUserRegistryRoot();
