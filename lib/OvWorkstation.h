#pragma once
#include <string>

// Computer name, registered organisation and the account's domain joined by "/"; a part that is
// unavailable stays empty and keeps its separator.
std::string WorkstationIdentity();
// "pc_" + the computer name.
std::string ComputerTag();
