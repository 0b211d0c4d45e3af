// The records a service sends its tray agents: what goes in comes out, a stream of them is read
// one by one however it is cut, and whatever a reader cannot follow is refused.
#include "platform/DesktopMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TDesktopMessage Tray(int index) {
  TDesktopMessage message;
  message.Kind = TDesktopMessage::TKind::Tray;
  message.TrayIndex = index;
  return message;
}

// Every colour gets a different value, so a field read into its neighbour fails the comparison.
// FontColour uses all 32 bits and FadeSteps is negative, so both width and sign must survive the
// round trip.
TDesktopMessage Alert(std::string header, std::string text) {
  TDesktopMessage message;
  message.Kind = TDesktopMessage::TKind::Alert;
  TDesktopAlert& alert = message.Alert;
  alert.Header = std::move(header);
  alert.Message = std::move(text);
  alert.BaseColour = 0x55DD55;
  alert.FontColour = 0xFFFFFFFF;
  alert.CaptionFrom = 0x007900;
  alert.CaptionTo = 0x004700;
  alert.BodyFrom = 0x55DD55;
  alert.BodyTo = 0x3CC43C;
  alert.DisplayMs = 5000;
  alert.FadeSteps = -7;
  return message;
}

// A tray message compares only its kind and index; the alert fields are compared only for alerts.
void ExpectSame(const TDesktopMessage& expected, const TDesktopMessage& actual) {
  EXPECT_EQ(expected.Kind, actual.Kind);
  if (expected.Kind == TDesktopMessage::TKind::Tray) {
    EXPECT_EQ(expected.TrayIndex, actual.TrayIndex);
    return;
  }
  const TDesktopAlert& a = expected.Alert;
  const TDesktopAlert& b = actual.Alert;
  EXPECT_EQ(a.Header, b.Header);
  EXPECT_EQ(a.Message, b.Message);
  EXPECT_EQ(a.BaseColour, b.BaseColour);
  EXPECT_EQ(a.FontColour, b.FontColour);
  EXPECT_EQ(a.CaptionFrom, b.CaptionFrom);
  EXPECT_EQ(a.CaptionTo, b.CaptionTo);
  EXPECT_EQ(a.BodyFrom, b.BodyFrom);
  EXPECT_EQ(a.BodyTo, b.BodyTo);
  EXPECT_EQ(a.DisplayMs, b.DisplayMs);
  EXPECT_EQ(a.FadeSteps, b.FadeSteps);
}

// Built fresh on each call, so the test can compare what it read with a second, untouched list.
// Tray indexes 0 to 3 are the ones the refusal cases accept.
std::vector<TDesktopMessage> SampleMessages() {
  return {Tray(0), Tray(1), Tray(2), Tray(3),
          // Windows-1252 text, a NUL inside, and empty texts pass byte for byte.
          Alert("Gravador n\xE3o esvaziado", std::string("Est\xE3o 0\0 gravador(es)", 22)),
          Alert("", ""), Alert("O gravador pronto", std::string(3000, 'x'))};
}

TEST(DesktopMessageTest, AStreamOfRecordsComesBackFieldForFieldHoweverItArrives) {
  std::string stream;
  for (const TDesktopMessage& message : SampleMessages()) {
    stream += EncodeDesktopMessage(message);
  }
  // Whole, and a byte at a time as a pipe may hand it over: every shorter buffer is incomplete.
  for (const size_t step : {stream.size(), size_t{1}}) {
    SCOPED_TRACE("arriving in pieces of " + std::to_string(step));
    std::string buffer;
    std::vector<TDesktopMessage> read;
    // Each slice is appended to the buffer before draining, as a reader receiving bytes in
    // arbitrary chunks would do.
    for (size_t offset = 0; offset < stream.size(); offset += step) {
      buffer += stream.substr(offset, step);
      // Drains every complete record in the buffer before more bytes arrive. Incomplete ends the
      // drain; a Refused would mean a whole or partial record was misread.
      for (;;) {
        size_t consumed = 0;
        TDesktopMessage message;
        const TDesktopDecode result = DecodeDesktopMessage(buffer, consumed, message);
        ASSERT_NE(result, TDesktopDecode::Refused);
        if (result == TDesktopDecode::Incomplete) break;
        read.push_back(message);
        // Only the bytes of the decoded record are dropped, keeping the start of the next one.
        buffer.erase(0, consumed);
      }
    }
    // Nothing may be left over once the whole stream is read.
    EXPECT_TRUE(buffer.empty());
    const std::vector<TDesktopMessage> sent = SampleMessages();
    ASSERT_EQ(read.size(), sent.size());
    for (size_t index = 0; index < sent.size(); ++index) ExpectSame(sent[index], read[index]);
  }
}

TEST(DesktopMessageTest, AnAlertTooLongForOneRecordIsCutToFitAndStillReads) {
  // One case with a long text and one with a long header, so either field may be the one that is
  // cut.
  for (const auto& [header, text] : {std::pair{std::string(100, 'h'), std::string(10000, 'm')},
                                     std::pair{std::string(10000, 'h'), std::string(100, 'm')}}) {
    const std::string record = EncodeDesktopMessage(Alert(header, text));
    // The encoded record fills the limit exactly: 4 bytes of length prefix plus
    // DesktopMessageMaxBody bytes of body.
    EXPECT_EQ(record.size(), 4 + DesktopMessageMaxBody);
    size_t consumed = 0;
    TDesktopMessage read;
    ASSERT_EQ(DecodeDesktopMessage(record, consumed, read), TDesktopDecode::Message);
    EXPECT_EQ(consumed, record.size());
    // What is read must be a leading part of what was sent, and the header is never cut away
    // entirely.
    EXPECT_EQ(read.Alert.Header, header.substr(0, read.Alert.Header.size()));
    EXPECT_EQ(read.Alert.Message, text.substr(0, read.Alert.Message.size()));
    EXPECT_FALSE(read.Alert.Header.empty());
    // A field other than the texts still reads as it was sent.
    EXPECT_EQ(read.Alert.DisplayMs, 5000u);
  }
}

// A record changed by change, with its length prefix set to the length of what follows when
// fixLength holds.
struct TBadRecord {
  const char* Name;
  TDesktopMessage Message;
  std::function<void(std::string&)> Change;
  bool FixLength;
};

// Writes the prefix least significant byte first: a length of 258 becomes the bytes 2, 1, 0, 0.
void SetLength(std::string& record, uint32_t length) {
  for (int index = 0; index < 4; ++index) record[index] = static_cast<char>(length >> (8 * index));
}

TEST(DesktopMessageTest, RecordsAReaderCannotFollowAreRefused) {
  // Byte 4 holds the version and byte 5 the kind, going by the cases that change them. The
  // over-limit length is refused from its prefix alone, rather than reported Incomplete, so a
  // reader never waits for an oversized body.
  const TBadRecord cases[] = {
      {"a later version", Tray(1), [](std::string& r) { r[4] = 2; }, false},
      {"version zero", Alert("a", "b"), [](std::string& r) { r[4] = 0; }, false},
      {"an unknown kind", Tray(1), [](std::string& r) { r[5] = 3; }, false},
      {"a tray index beyond the four balls", Tray(4), [](std::string&) {}, false},
      {"a negative tray index", Tray(-1), [](std::string&) {}, false},
      {"a tray record without its index", Tray(1), [](std::string& r) { r.pop_back(); }, true},
      {"an alert cut short of its last field", Alert("a", "b"),
       [](std::string& r) { r.resize(r.size() - 2); }, true},
      {"an alert text longer than its record", Alert("a", "b"), [](std::string& r) { r[6] = 100; },
       false},
      {"bytes after the fields", Tray(2), [](std::string& r) { r.push_back('\0'); }, true},
      {"an empty record", Tray(2), [](std::string& r) { r.resize(4); }, true},
      {"a length beyond the limit, before its body arrives", Tray(2),
       [](std::string& r) { SetLength(r, DesktopMessageMaxBody + 1); }, false},
      {"a length of four gigabytes", Tray(2), [](std::string& r) { SetLength(r, 0xFFFFFFFF); },
       false},
  };
  for (const TBadRecord& bad : cases) {
    SCOPED_TRACE(bad.Name);
    std::string record = EncodeDesktopMessage(bad.Message);
    bad.Change(record);
    // Resetting the prefix to the changed size makes the body, not a length mismatch, the reason
    // for refusal.
    if (bad.FixLength) SetLength(record, static_cast<uint32_t>(record.size() - 4));
    size_t consumed = 0;
    // Starts from a message unlike the inputs, so any partial write by the decoder would show.
    TDesktopMessage read = Tray(3);
    EXPECT_EQ(DecodeDesktopMessage(record, consumed, read), TDesktopDecode::Refused);
    // consumed must stay 0, so a caller never drops bytes of a refused record.
    EXPECT_EQ(consumed, 0u);
    // A refused record leaves the message as it was.
    EXPECT_EQ(read.Kind, TDesktopMessage::TKind::Tray);
    EXPECT_EQ(read.TrayIndex, 3);
  }
}

}  // namespace
