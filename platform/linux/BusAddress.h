#pragma once
#include <string>

// A value of a D-Bus address ("unix:path=" + value): every byte outside the set the address
// syntax leaves unescaped (ASCII letters and digits, "-_/.\*") written as %xx.
std::string BusAddressEscape(const std::string& value);
