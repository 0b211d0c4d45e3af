#pragma once
#include <string>

#include "lib/OvLib.h"

// Shows one alert on the desktop and returns at once; the alert closes itself after displayTime.
// The caption band runs from the base colour darkened by 100 to darkened by 150, the body from the
// base colour to darkened by 25.
void ShowDesktopAlert(const std::string& header, const std::string& text, TColor colour,
                      TColor fontColour, unsigned displayTime, int fadeSteps);
