/*
 * Builds an alert whose shades all come from one colour darkened by several amounts, with system
 * colours resolved through system, and hands it to the desktop.
 */
#include "service/OvDesktopAlert.h"

void ShowDesktopAlert(IDesktop& desktop, ISystemInfo& system, const std::string& header,
                      const std::string& text, TColor colour, TColor fontColour,
                      unsigned displayTime, int fadeSteps) {
  TDesktopAlert alert;
  alert.Header = header;
  alert.Message = text;
  alert.BaseColour = DarkenColor(system, colour, 0);
  alert.FontColour = DarkenColor(system, fontColour, 0);
  alert.CaptionFrom = DarkenColor(system, colour, 100);
  alert.CaptionTo = DarkenColor(system, colour, 150);
  // The body runs from the base colour to a slightly darker shade, lighter than the caption band.
  alert.BodyFrom = alert.BaseColour;
  alert.BodyTo = DarkenColor(system, colour, 25);
  alert.DisplayMs = displayTime;
  alert.FadeSteps = fadeSteps;
  desktop.ShowAlert(alert);
}
