// A recorder's road through the service: detected, read into the local queue with a .meta file
// per received file and an id file on the recorder, then flushed into the outbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "ServiceFixture.h"
#include "common/fileMover.h"
#include "lib/OvWorkstation.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

// Adds a recorder root on the fake drive and the exact .meta bytes the service writes, so tests
// can compare whole files instead of fragments.
class RecorderReadTest : public ServiceFixture {
 public:
  // Every test plugs its recorder at this root, so the id file TELVARAID.DAT is always read and
  // written here.
  const std::string Root = NativePath("/media/rec1/");
  // The id the fake's first GUID and its clock (2026-12-08 09:00:00) give a new recorder.
  const std::string FirstId = "18895-090000-00000000-0000-4000-8000-000000000001";

  // Rebuilds a .meta file byte for byte: ISO-8859-1 declaration, CRLF line ends, two-space indent,
  // and recorderpc fixed to the fake machine's name. Callers pass values already escaped as the
  // service writes them.
  std::string Meta(const std::string& location, const std::string& equipment,
                   const std::string& id) {
    // An empty value becomes a self-closing element, e.g. leaf("equipment", "") gives "
    // <equipment/>\r\n"; any other value becomes an open and close pair.
    auto leaf = [](const std::string& name, const std::string& value) {
      return value.empty() ? "  <" + name + "/>\r\n"
                           : "  <" + name + ">" + value + "</" + name + ">\r\n";
    };
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<metadata>\r\n" +
           leaf("locationcode", location) + leaf("equipment", equipment) +
           leaf("recorderpc", "WS01/ACME/CORP") + leaf("recorderid", id) + "</metadata>\r\n";
  }
};

TEST_F(RecorderReadTest, PluggedRecorderIsEmptiedIntoQueueAndReachesTheOutbox) {
  // The location LX1 set here shows up as locationcode in every .meta below.
  WriteConfig(std::string("<uploaderoutbox>") + Outbox +
              "</uploaderoutbox><location>LX1</location>");
  ASSERT_TRUE(Start());
  Pass();
  // 30 s is 150 passes, which lets the start-up jobs settle so the later tray and alert checks see
  // only the recorder's effects.
  RunFor(30);

  // Two files sit in VOICE and one in a subfolder of it; the .txt file is a companion, not audio.
  PlugRecorder(
      'E', Root,
      {{"VOICE/REC1.DSS", "one"}, {"VOICE/REC1.txt", "note"}, {"VOICE/sub/REC2.wav", "two"}});
  Service->computerInfoDeviceChange();
  // 5.2 s is 26 passes: detection waits about 5 s after a device change, so it has run and raised
  // the detected alert, but the read has not run yet.
  RunFor(5.2);
  EXPECT_THAT(Log(), HasSubstr("] Recorder in:\"E=Pocket Memo\"\r\n"));
  ASSERT_EQ(P.Desktop.Alerts().size(), 1u);
  const TDesktopAlert in = P.Desktop.Alerts()[0];
  EXPECT_EQ(in.Header, "Gravador detectado");
  EXPECT_EQ(in.Message, "Estão 1 gravador(es) presente(s)");
  EXPECT_EQ(in.BaseColour, 0x55DD55u);
  EXPECT_EQ(in.CaptionFrom, 0x007900u);
  EXPECT_EQ(in.DisplayMs, 5000u);
  EXPECT_EQ(P.Desktop.TrayIcons().back(), 1);

  RunFor(5.2);  // the read follows about 5 s later
  // The subfolder's REC2.wav lands flat in the queue, and each file, companion included, gets its
  // own .meta beside it.
  EXPECT_THAT(Names(Queue), UnorderedElementsAre("REC1.DSS", "REC1.DSS.meta", "REC1.txt",
                                                 "REC1.txt.meta", "REC2.wav", "REC2.wav.meta"));
  // One id, made when the first file arrived (40 s after the clock's start), in every .meta.
  const std::string id = "18895-090040-00000000-0000-4000-8000-000000000001";
  // The id's second field follows the clock's time of day. FirstId carries 090000 at the start;
  // after 1 + 150 + 26 + 26 passes of 0.2 s (about 40.6 s), it reads 090040.
  EXPECT_EQ(P.Files.ReadFile(Root + "TELVARAID.DAT"), id + "\r\n");
  for (const char* name : {"REC1.DSS.meta", "REC1.txt.meta", "REC2.wav.meta"})
    EXPECT_EQ(P.Files.ReadFile(std::string(Queue) + name), Meta("LX1", "Pocket Memo", id)) << name;
  // The id file is written on the recorder and marked hidden.
  EXPECT_TRUE(P.Files.IsHidden(Root + "TELVARAID.DAT"));
  EXPECT_THAT(Log(), HasSubstr("] Received: " + std::string(Queue) + "REC1.DSS\r\n"));
  ASSERT_EQ(P.Desktop.Alerts().size(), 2u);
  EXPECT_EQ(P.Desktop.Alerts()[1].Header, "O gravador pronto");
  EXPECT_EQ(P.Desktop.Alerts()[1].Message,
            "3 ficheiros áudio processados.O gravador está vazio. Pode voltar a utilizá-lo.");
  EXPECT_EQ(P.Desktop.Alerts()[1].BaseColour, 0xDDDD55u);
  const auto tray = P.Desktop.TrayIcons();
  // The read shows icon 0 and then restores icon 1, the state detection set, so the last two
  // entries are 0 then 1.
  EXPECT_THAT(std::vector<int>(tray.end() - 2, tray.end()), ElementsAre(0, 1));

  // The flush is brought forward to about 5 s after the read instead of waiting its own period.
  RunFor(5.2);  // and the flush about 5 s after that
  EXPECT_THAT(Names(Outbox), ::testing::IsSupersetOf({"REC1.DSS", "REC1.DSS.meta", "REC1.txt",
                                                      "REC2.wav", "REC2.wav.meta"}));
  // The companion's own .meta belongs to no audio file, so it stays in the queue.
  EXPECT_THAT(Names(Queue), ElementsAre("REC1.txt.meta"));

  // Removing the drive letter and reporting the change makes the next detection log the recorder
  // as out and set icon 2.
  P.Drives.Drives.erase('E');
  Service->computerInfoDeviceChange();
  RunFor(5.2);
  EXPECT_THAT(Log(), HasSubstr("] Recorder out:\r\n"));
  EXPECT_EQ(P.Desktop.Alerts().back().Header, "Gravador desligado");
  EXPECT_EQ(P.Desktop.Alerts().back().Message, "Estão 0 gravador(es) presente(s)");
  EXPECT_EQ(P.Desktop.Alerts().back().BaseColour, 0x5555DDu);
  EXPECT_EQ(P.Desktop.TrayIcons().back(), 2);
}

// A recorder already plugged at start is read on the first pass. No detected alert is raised, so
// the only alert is the ready one.
TEST_F(RecorderReadTest, RecorderPresentAtStartIsReadWithoutAnAlert) {
  PlugRecorder('F', Root, {{"VOICE/A.DSS", "a"}});
  ASSERT_TRUE(Start());
  Pass();
  EXPECT_THAT(Names(Queue), ElementsAre("A.DSS", "A.DSS.meta"));
  ASSERT_EQ(P.Desktop.Alerts().size(), 1u);
  EXPECT_EQ(P.Desktop.Alerts()[0].Header, "O gravador pronto");
}

TEST_F(RecorderReadTest, EmptyRecorderShowsNothingAndLeavesTheFlushTimer) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  Pass();
  PlugRecorder('E', Root, {});
  // Calls the read directly, without detection, on a recorder with an empty VOICE folder.
  // RunFor(10) then gives a brought-forward flush time to show up.
  Service->ReadRecorder("E", "Pocket Memo");
  RunFor(10);
  EXPECT_TRUE(P.Desktop.Alerts().empty());
  // The one icon-3 entry is the flush from the first pass; a read that moved nothing does not
  // schedule another flush.
  EXPECT_EQ(TrayCount(3), 1) << "no flush brought forward";
}

struct TMetaCase {
  const char* Location;
  const char* Written;
};

// Names each instance by its location so gtest output tells the cases apart.
void PrintTo(const TMetaCase& meta, std::ostream* out) {
  *out << meta.Location;
}

class MetadataBytesTest : public RecorderReadTest,
                          public ::testing::WithParamInterface<TMetaCase> {};

// The location goes through the XML config reader and back out through the .meta writer; the
// equipment name goes straight to the writer.
TEST_P(MetadataBytesTest, ValuesAreEscapedAndEmptyOnesAreEmptyElements) {
  SiteConfig = std::make_unique<TDalwenConfig>("QUILLONCONFIG");
  // The location is pasted raw into XML, so "A&amp;B" is read as A&B and written back escaped as
  // A&amp;B. Likewise "&lt;x&gt;" round-trips unchanged.
  WriteConfig(std::string("<location>") + GetParam().Location + "</location>");
  ASSERT_TRUE(Start());
  PlugRecorder('E', Root, {{"VOICE/A.DSS", "a"}});
  // All five XML special characters appear once each; the expected text escapes every one.
  Service->ReadRecorder("E", "Model & <Co> \"x\" 'y'");
  EXPECT_EQ(
      P.Files.ReadFile(std::string(Queue) + "A.DSS.meta"),
      Meta(GetParam().Written, "Model &amp; &lt;Co&gt; &quot;x&quot; &apos;y&apos;", FirstId));
}

// Non-ASCII "é" is written as a character reference, since the .meta declares ISO-8859-1. An empty
// location becomes the empty element <locationcode/>.
INSTANTIATE_TEST_SUITE_P(Values, MetadataBytesTest,
                         ::testing::Values(TMetaCase{"Ré", "R&#xE9;"},
                                           TMetaCase{"A&amp;B", "A&amp;B"},
                                           TMetaCase{"&lt;x&gt;", "&lt;x&gt;"}, TMetaCase{"", ""}));

// Only the recorder's folder exists, so the first call must create the id file.
TEST_F(RecorderReadTest, ScribeIdIsCreatedOnceAndReusedElsewhere) {
  ASSERT_TRUE(Start());
  P.Files.DefineContents({{Root}});
  const std::string id = Service->GetScribeId(Root);
  EXPECT_TRUE(
      std::regex_match(id, std::regex(R"(\d+-\d{6}-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12})")))
      << id;
  EXPECT_EQ(id, FirstId);
  // Advancing one day (86400000 ms) would change the time field of a newly made id. An equal
  // result therefore proves the file was read back, not rewritten.
  P.Clock.Advance(86400000);
  EXPECT_EQ(Service->GetScribeId(Root), id) << "read back, never rewritten";
}

TEST_F(RecorderReadTest, ScribeIdIsEmptyForAnEmptyFirstLineOrAnUnwritableRecorder) {
  ASSERT_TRUE(Start());
  // An id file whose first line is empty gives an empty id; its content is kept as it was, not
  // replaced by a new id.
  P.Files.DefineContents({{Root + "TELVARAID.DAT", "\r\nsecond\r\n"}});
  EXPECT_EQ(Service->GetScribeId(Root), "");
  EXPECT_EQ(P.Files.ReadFile(Root + "TELVARAID.DAT"), "\r\nsecond\r\n") << "left alone";

  const std::string readOnly = "/media/ro/";
  PlugRecorder('G', readOnly, {{"VOICE/B.DSS", "b"}});
  // The id is written through a .tmp file first; failing that write leaves no id file and an empty
  // id.
  P.Files.FailOn(readOnly + "TELVARAID.DAT.tmp", TFakeFsOp::Write);
  EXPECT_EQ(Service->GetScribeId(readOnly), "");
  EXPECT_FALSE(P.Files.FileExists(readOnly + "TELVARAID.DAT"));
  Service->ReadRecorder("G", "Pocket Memo");
  // The read still moves the file, and its .meta carries empty recorderid and locationcode, the
  // latter because no config sets a location.
  EXPECT_EQ(P.Files.ReadFile(std::string(Queue) + "B.DSS.meta"), Meta("", "Pocket Memo", ""));
}

struct TIdFileCase {
  const char* Name;
  std::string Content;
  std::string Id;
};

void PrintTo(const TIdFileCase& idFile, std::ostream* out) {
  *out << idFile.Name;
}

class HostileIdFileTest : public RecorderReadTest,
                          public ::testing::WithParamInterface<TIdFileCase> {};

// Anyone can write the id file on a recorder: every .meta still carries one short, printable line.
TEST_P(HostileIdFileTest, EveryMetaCarriesAShortPrintableId) {
  ASSERT_TRUE(Start());
  PlugRecorder('E', Root, {{"VOICE/A.DSS", "a"}, {"VOICE/B.DSS", "b"}});
  // The id file is put in place after the plug, replacing any the plug defined, before the read
  // looks for it.
  P.Files.DefineContents({{Root + "TELVARAID.DAT", GetParam().Content}});
  // ReadRecorder returns the number of files it moved, here both recordings.
  EXPECT_EQ(Service->ReadRecorder("E", "Pocket Memo"), 2);
  for (const char* name : {"A.DSS.meta", "B.DSS.meta"})
    EXPECT_EQ(P.Files.ReadFile(std::string(Queue) + name), Meta("", "Pocket Memo", GetParam().Id))
        << name;
  // An unchanged size shows the service only read the file and never rewrote it, even for the 50
  // MiB cases.
  EXPECT_EQ(P.Files.FileSize(Root + "TELVARAID.DAT"),
            static_cast<int64_t>(GetParam().Content.size()))
      << "left alone";
}

// Control and non-ASCII bytes each show as '?', and the id ends at the first line break, CRLF or
// bare LF. 50 << 20 is 52,428,800 bytes: the text after a short first line is ignored, and a
// single line that long is cut to 512 characters.
INSTANTIATE_TEST_SUITE_P(
    IdFiles, HostileIdFileTest,
    ::testing::Values(
        TIdFileCase{"ControlCharacters", std::string("1\x01-\x1B[1m\tx\0y\x7F\xE9\r\nnext\r\n", 21),
                    "1?-?[1m?x?y??"},
        TIdFileCase{"BareLineFeed", "18895-1\nsecond", "18895-1"},
        TIdFileCase{"FiftyMegabytesAfterTheId", "18895-1\r\n" + std::string(50 << 20, 'x'),
                    "18895-1"},
        TIdFileCase{"FiftyMegabytesOnOneLine", std::string(50 << 20, '7'), std::string(512, '7')}),
    [](const auto& info) { return std::string(info.param.Name); });

// A .tmp left by an interrupted write is removed while the existing id file is read as it stands.
TEST_F(RecorderReadTest, ALeftoverTemporaryIdFileIsCleared) {
  ASSERT_TRUE(Start());
  P.Files.DefineContents(
      {{Root + "TELVARAID.DAT", "18895-1\r\n"}, {Root + "TELVARAID.DAT.tmp", "18895-"}});
  EXPECT_EQ(Service->GetScribeId(Root), "18895-1");
  EXPECT_FALSE(P.Files.FileExists(Root + "TELVARAID.DAT.tmp"));
}

TEST_F(RecorderReadTest, RecorderPulledOutBetweenTwoFilesLosesNothing) {
  ASSERT_TRUE(Start());
  Pass();
  PlugRecorder('E', Root, {{"VOICE/A.DSS", "first"}, {"VOICE/B.DSS", "second"}});
  // The second file vanishes with the drive: neither renamed nor copied.
  P.Files.FailOn(Root + "VOICE/B.DSS", TFakeFsOp::Rename);
  // Both failures are needed: the move falls back to copying when renaming fails, so B stays only
  // when neither works.
  P.Files.FailOn(Root + "VOICE/B.DSS", TFakeFsOp::Copy);
  Service->computerInfoDeviceChange();
  // 10.4 s is 52 passes: detection about 5 s after the change, then the read about 5 s later.
  RunFor(10.4);

  EXPECT_THAT(Names(Queue), ElementsAre("A.DSS", "A.DSS.meta"));
  EXPECT_EQ(P.Files.ReadFile(std::string(Queue) + "A.DSS"), "first");
  EXPECT_TRUE(P.Files.FileExists(Root + "VOICE/B.DSS")) << "left for the next plug-in";
  const auto errors = P.EventLog.Entries();
  ASSERT_FALSE(errors.empty());
  // The read stops with an assertion error naming B's native path, and the event log receives it.
  EXPECT_THAT(errors.back().Text, ::testing::StartsWith("RecorderRead: ERROR EAssertionFailed: "
                                                        "Failed to move \"" +
                                                        Root + NativePath("VOICE/B.DSS") + "\""));
  EXPECT_EQ(P.Desktop.Alerts().back().Header, "Gravador não esvaziado") << "no 'empty' alert";
  EXPECT_EQ(P.Desktop.Alerts().back().Message, "1 ficheiro(s) áudio ficaram no gravador.");
  EXPECT_EQ(P.Desktop.Alerts().back().BaseColour, 0x5555DDu);
  // The error path still restores the icon detection set.
  EXPECT_EQ(P.Desktop.TrayIcons().back(), 1) << "tray state restored";

  P.Files.ClearFailures();
  // With the failures cleared and the recorder still plugged, a later read within half an hour of
  // passes (9000) moves B and gives it its .meta.
  RunFor(30 * 60);
  EXPECT_THAT(Names(Queue), UnorderedElementsAre("A.DSS", "A.DSS.meta", "B.DSS", "B.DSS.meta"));
}

// A read tells the author whether the recorder is empty: the cyan alert only when every recording
// it found was moved, else the red one counting the recordings it found and left there.
struct TLeftBehindCase {
  // Also the instance name gtest prints.
  const char* Name;
  // Relative paths and contents placed on the recorder.
  std::vector<std::pair<std::string, std::string>> Files;
  // Recordings that can be neither renamed nor copied.
  std::vector<std::string> Stuck;
  // Whether ReadRecorder throws EAssertionFailed because a recording stayed behind.
  bool ReadFails;
  // Expected header, message and colour of the single alert the read raises.
  const char* Header;
  const char* Message;
  uint32_t Colour;
};

class LeftBehindTest : public RecorderReadTest,
                       public ::testing::WithParamInterface<TLeftBehindCase> {};

// The read is called directly, without detection, so the one alert raised is the read's own.
TEST_P(LeftBehindTest, AlertCountsTheRecordingsStillOnTheRecorder) {
  const TLeftBehindCase& c = GetParam();
  ASSERT_TRUE(Start());
  PlugRecorder('E', Root, c.Files);
  for (const std::string& path : c.Stuck) {
    P.Files.FailOn(Root + path, TFakeFsOp::Rename);
    P.Files.FailOn(Root + path, TFakeFsOp::Copy);
  }
  // Even when the read throws, the alert has already been raised, so the checks below still find
  // exactly one.
  if (c.ReadFails)
    EXPECT_THROW(Service->ReadRecorder("E", "Pocket Memo"), EAssertionFailed);
  else
    Service->ReadRecorder("E", "Pocket Memo");

  const auto alerts = P.Desktop.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Header, c.Header);
  EXPECT_EQ(alerts[0].Message, c.Message);
  EXPECT_EQ(alerts[0].BaseColour, c.Colour);
}

// The message counts files moved from VOICE, companions included: A.DSS and A.txt give 2, while
// notes.txt at the root is not counted.
INSTANTIATE_TEST_SUITE_P(
    Reads, LeftBehindTest,
    ::testing::Values(
        TLeftBehindCase{"EverythingMoved",
                        {{"VOICE/A.DSS", "a"}, {"VOICE/A.txt", "n"}, {"notes.txt", "x"}},
                        {},
                        false,
                        "O gravador pronto",
                        "2 ficheiros áudio processados.O gravador está vazio. Pode voltar a "
                        "utilizá-lo.",
                        0xDDDD55u},
        // The files after the failed one still arrive: only it stays.
        TLeftBehindCase{"FirstOfThreeStuck",
                        {{"VOICE/A.DSS", "a"}, {"VOICE/B.wav", "b"}, {"VOICE/F/C.mp3", "c"}},
                        {"VOICE/A.DSS"},
                        true,
                        "Gravador não esvaziado",
                        "1 ficheiro(s) áudio ficaram no gravador.",
                        0x5555DDu},
        // Companions that arrived do not count, nor does the recording moved before.
        TLeftBehindCase{"LastInASubfolderStuck",
                        {{"VOICE/A.DSS", "a"}, {"VOICE/A.txt", "n"}, {"VOICE/F/B.DSS", "b"}},
                        {"VOICE/F/B.DSS"},
                        true,
                        "Gravador não esvaziado",
                        "1 ficheiro(s) áudio ficaram no gravador.",
                        0x5555DDu}),
    [](const ::testing::TestParamInfo<TLeftBehindCase>& info) { return info.param.Name; });

// The drive vanishes between detection and read, and no device change is reported, so the
// scheduled read still runs.
TEST_F(RecorderReadTest, RecorderPulledOutBeforeItsReadIsAnUnreachableDrive) {
  ASSERT_TRUE(Start());
  Pass();
  PlugRecorder('E', Root, {{"VOICE/A.DSS", "first"}});
  Service->computerInfoDeviceChange();
  RunFor(5.2);
  ASSERT_EQ(P.Desktop.Alerts().size(), 1u);
  // Gone before the read, with no notice of the change yet.
  P.Drives.Drives.erase('E');
  RunFor(5.2);

  EXPECT_THAT(Names(Queue), ElementsAre());
  const auto errors = P.EventLog.Entries();
  ASSERT_FALSE(errors.empty());
  // rfind(text, 0) returning 0 is a starts-with check: the read fails as a file mover error on the
  // origin folder E:.
  EXPECT_EQ(errors.back().Text.rfind("RecorderRead: ERROR EFileMoverError: Invalid or forbidden "
                                     "access to \"Origin Folder\" folder (E:)",
                                     0),
            0u)
      << errors.back().Text;
  EXPECT_EQ(P.Desktop.Alerts().back().Header, "Gravador detectado") << "no 'empty' alert";
}

}  // namespace

// Settings files as Windows editors save them: UTF-16 little-endian with its byte order mark.
std::string Utf16WithMark(const std::u16string& text) {
  // Starts with the UTF-16LE byte order mark FF FE.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text)
    bytes += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return bytes;
}

// The config and the signature file are both UTF-16 with a mark. The first signature line matches
// the recorder, so the model is Café, and é reaches the .meta as a character reference in both
// fields.
TEST_F(RecorderReadTest, Utf16SettingsFilesGiveTheRightCharactersInTheMeta) {
  P.Files.WriteFile(std::string(Folder) + "dockrelay.config",
                    Utf16WithMark(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<settings>"
                                  u"<location>R\u00E9</location></settings>\r\n"));
  P.Files.WriteFile(std::string(Folder) + "recorders.sign",
                    Utf16WithMark(u"Caf\u00E9,ANY,VOICE\r\n\"Pocket Memo\",ANY,VOICE\r\n"));
  PlugRecorder('F', Root, {{"VOICE/A.DSS", "a"}});
  ASSERT_TRUE(Start());
  Pass();
  EXPECT_EQ(P.Files.ReadFile(std::string(Queue) + "A.DSS.meta"),
            Meta("R&#xE9;", "Caf&#xE9;", FirstId));
}

TEST_F(RecorderReadTest, UnreadableSignatureLineIsSkippedAndNamedOncePerLoad) {
  const std::string signatures = std::string(Folder) + "recorders.sign";
  P.Files.WriteFile(signatures, "\xEF\xBB\xBFNul" + std::string(1, '\0') + "led,ANY,VOICE\r\n" +
                                    "\"Pocket Memo\",ANY,VOICE\r\n");
  const std::string named =
      "] Signature file " + signatures + ": line 1 cannot be read and is skipped\r\n";
  ASSERT_TRUE(Start());
  // The signature file is loaded once at start, and the bad line is named once then.
  EXPECT_EQ(LogCount(named), 1);
  PlugRecorder('E', Root, {});
  Service->computerInfoDeviceChange();
  RunFor(5.2);
  EXPECT_THAT(Log(), HasSubstr("] Recorder in:\"E=Pocket Memo\"\r\n"));
  // The detection scan used the loaded signatures and did not reload the file, so nothing new is
  // logged.
  EXPECT_EQ(LogCount(named), 1) << "a scan that does not reload names nothing";

  P.Clock.Advance(60000);
  // The file is rewritten a minute later with a third line that is a lone NUL.
  P.Files.WriteFile(signatures, "A,ANY,VOICE\r\nB\xC3,ANY,VOICE\r\n" + std::string(1, '\0'));
  P.Drives.Drives.erase('E');
  Service->computerInfoDeviceChange();
  RunFor(5.2);
  EXPECT_EQ(LogCount(named), 1);
  EXPECT_EQ(
      LogCount("] Signature file " + signatures + ": line 3 cannot be read and is skipped\r\n"), 1);
}
