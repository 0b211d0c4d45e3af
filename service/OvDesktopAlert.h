#pragma once
#include <string>

#include "lib/OvLib.h"
#include "platform/IDesktop.h"
#include "platform/ISystemInfo.h"

// Shows one alert on desktop and returns at once; the alert closes itself after displayTime.
// The caption band runs from the base colour darkened by 100 to darkened by 150, the body from the
// base colour to darkened by 25; system colours are resolved by system.
void ShowDesktopAlert(IDesktop& desktop, ISystemInfo& system, const std::string& header,
                      const std::string& text, TColor colour, TColor fontColour,
                      unsigned displayTime, int fadeSteps);
