#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IDesktop.h"

// One change of the desktop that a service in another session sends to the agent that draws it:
// the tray icon's image index, or an alert.
struct TDesktopMessage {
  enum class TKind : uint8_t { Tray = 1, Alert = 2 };
  TKind Kind = TKind::Tray;
  int TrayIndex = 0;    // 0..3, for Tray
  TDesktopAlert Alert;  // for Alert
};

// A record on the wire: a 4-byte little-endian length of what follows, then a version byte, the
// kind and the fields, integers little-endian, texts as a 4-byte length and their bytes.
constexpr uint8_t DesktopMessageVersion = 1;
// The largest record a reader accepts, length prefix excluded.
constexpr size_t DesktopMessageMaxBody = 4096;

// The record of message. An alert's texts are cut so that the record stays within
// DesktopMessageMaxBody; a tray index outside 0..3 is sent as it is, and refused by the reader.
std::string EncodeDesktopMessage(const TDesktopMessage& message);

enum class TDesktopDecode {
  // The buffer does not hold a whole record yet.
  Incomplete,
  // One record was read into the message; consumed says how many bytes it took.
  Message,
  // The record at the start of the buffer is not one this reader understands (another version,
  // a length beyond the limit, fields that do not fill its length exactly, an unknown kind or
  // index): the stream cannot be followed any further.
  Refused,
};

// Reads the record at the start of buffer.
TDesktopDecode DecodeDesktopMessage(std::string_view buffer, size_t& consumed,
                                    TDesktopMessage& message);
