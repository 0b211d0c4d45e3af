/*
 * Encodes desktop changes for the session agent as length-prefixed binary records and decodes them
 * from a byte stream. EncodeDesktopMessage builds the body with PutUint32 and PutText and prefixes
 * its length. DecodeDesktopMessage reads the prefix and waits until the whole body is in the
 * buffer. It then walks the body with TFieldReader, whose reads return nullopt once the body runs
 * short. A record is accepted only when every field reads and no bytes are left over, and only
 * then are message and consumed written.
 */
#include "platform/DesktopMessage.h"

#include <algorithm>
#include <optional>

namespace {

// Version, kind, two text lengths and eight 32-bit numbers: an alert's record without its texts.
constexpr size_t AlertFixedSize = 2 + 4 + 4 + 8 * 4;

void PutUint32(std::string& out, uint32_t value) {
  // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void PutText(std::string& out, std::string_view text) {
  PutUint32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads fields from the body of one record; every read fails once the body runs short.
class TFieldReader {
 public:
  explicit TFieldReader(std::string_view body) : FBody(body) {}

  std::optional<uint8_t> Byte() {
    if (FBody.empty()) return std::nullopt;
    const auto value = static_cast<uint8_t>(FBody.front());
    FBody.remove_prefix(1);
    return value;
  }

  std::optional<uint32_t> Uint32() {
    if (FBody.size() < 4) return std::nullopt;
    uint32_t value = 0;
    // Takes the four bytes from the last to the first, so they combine back into the value
    // PutUint32 wrote.
    for (int index = 3; index >= 0; --index) {
      value = value << 8 | static_cast<uint8_t>(FBody[static_cast<size_t>(index)]);
    }
    FBody.remove_prefix(4);
    return value;
  }

  std::optional<std::string> Text() {
    const std::optional<uint32_t> length = Uint32();
    // A text longer than what remains of the body fails the read.
    if (!length || *length > FBody.size()) return std::nullopt;
    std::string text(FBody.substr(0, *length));
    FBody.remove_prefix(*length);
    return text;
  }

  bool AtEnd() const { return FBody.empty(); }

 private:
  std::string_view FBody;
};

bool ReadAlert(TFieldReader& reader, TDesktopAlert& alert) {
  std::optional<std::string> header = reader.Text();
  if (!header) return false;
  std::optional<std::string> text = reader.Text();
  if (!text) return false;
  uint32_t* const numbers[] = {&alert.BaseColour, &alert.FontColour, &alert.CaptionFrom,
                               &alert.CaptionTo,  &alert.BodyFrom,   &alert.BodyTo};
  for (uint32_t* number : numbers) {
    const std::optional<uint32_t> value = reader.Uint32();
    if (!value) return false;
    *number = *value;
  }
  // These two are read into locals and FadeSteps is reinterpreted as signed. The six numbers above
  // go straight into alert, which here is the caller's local record, discarded on refusal.
  const std::optional<uint32_t> displayMs = reader.Uint32();
  const std::optional<uint32_t> fadeSteps = reader.Uint32();
  if (!displayMs || !fadeSteps) return false;
  alert.Header = std::move(*header);
  alert.Message = std::move(*text);
  alert.DisplayMs = *displayMs;
  alert.FadeSteps = static_cast<int32_t>(*fadeSteps);
  return true;
}

}  // namespace

std::string EncodeDesktopMessage(const TDesktopMessage& message) {
  std::string body;
  body.push_back(static_cast<char>(DesktopMessageVersion));
  body.push_back(static_cast<char>(message.Kind));
  if (message.Kind == TDesktopMessage::TKind::Tray) {
    body.push_back(static_cast<char>(message.TrayIndex));
  } else {
    const TDesktopAlert& alert = message.Alert;
    // The header keeps what it can of the room; the message has the rest.
    const size_t room = DesktopMessageMaxBody - AlertFixedSize;
    const std::string_view header =
        std::string_view(alert.Header).substr(0, std::min(alert.Header.size(), room));
    const std::string_view text = std::string_view(alert.Message).substr(0, room - header.size());
    PutText(body, header);
    PutText(body, text);
    for (const uint32_t number :
         {alert.BaseColour, alert.FontColour, alert.CaptionFrom, alert.CaptionTo, alert.BodyFrom,
          alert.BodyTo, alert.DisplayMs, static_cast<uint32_t>(alert.FadeSteps)}) {
      PutUint32(body, number);
    }
  }
  std::string record;
  PutUint32(record, static_cast<uint32_t>(body.size()));
  return record + body;
}

TDesktopDecode DecodeDesktopMessage(std::string_view buffer, size_t& consumed,
                                    TDesktopMessage& message) {
  TFieldReader prefix(buffer);
  const std::optional<uint32_t> length = prefix.Uint32();
  if (!length) return TDesktopDecode::Incomplete;
  // Refused before it is complete: a reader must not wait for, nor hold, a record this large.
  if (*length == 0 || *length > DesktopMessageMaxBody) return TDesktopDecode::Refused;
  // The prefix read above proved buffer holds at least four bytes, so the subtraction cannot wrap.
  if (buffer.size() - 4 < *length) return TDesktopDecode::Incomplete;

  TFieldReader reader(buffer.substr(4, *length));
  if (reader.Byte() != DesktopMessageVersion) return TDesktopDecode::Refused;
  // A missing kind byte compares unequal to both kinds, so it is refused.
  const std::optional<uint8_t> kind = reader.Byte();
  TDesktopMessage decoded;
  if (kind == static_cast<uint8_t>(TDesktopMessage::TKind::Tray)) {
    const std::optional<uint8_t> index = reader.Byte();
    if (!index || *index > 3) return TDesktopDecode::Refused;
    decoded.Kind = TDesktopMessage::TKind::Tray;
    decoded.TrayIndex = *index;
  } else if (kind == static_cast<uint8_t>(TDesktopMessage::TKind::Alert)) {
    decoded.Kind = TDesktopMessage::TKind::Alert;
    if (!ReadAlert(reader, decoded.Alert)) return TDesktopDecode::Refused;
  } else {
    return TDesktopDecode::Refused;
  }
  if (!reader.AtEnd()) return TDesktopDecode::Refused;
  message = std::move(decoded);
  // consumed includes the prefix: a tray record is 4 + 3 = 7 bytes.
  consumed = 4 + *length;
  return TDesktopDecode::Message;
}
