#include "service/OvDesktopAlert.h"

#include "platform/Platform.h"

void ShowDesktopAlert(const std::string& header, const std::string& text, TColor colour,
                      TColor fontColour, unsigned displayTime, int fadeSteps) {
  TDesktopAlert alert;
  alert.Header = header;
  alert.Message = text;
  alert.BaseColour = DarkenColor(colour, 0);
  alert.FontColour = DarkenColor(fontColour, 0);
  alert.CaptionFrom = DarkenColor(colour, 100);
  alert.CaptionTo = DarkenColor(colour, 150);
  alert.BodyFrom = alert.BaseColour;
  alert.BodyTo = DarkenColor(colour, 25);
  alert.DisplayMs = displayTime;
  alert.FadeSteps = fadeSteps;
  Platform().Desktop->ShowAlert(alert);
}
