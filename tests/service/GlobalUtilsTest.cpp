/*
 * Tests how the service loads its configuration and writes its heartbeat, using the fake platform
 * of ServiceFixture. Each test writes a configuration document, loads it into TDalwenConfig and
 * checks the result through Entries.Lines and GetValue. Packed values are built the way the file
 * carries them: zlib compression, then Base64. A parameterised suite feeds one document in many
 * encodings. Further tests cover malformed files, the policy registry key, InitSiteConfig
 * publishing settings into BuildInfo, and the heartbeat file written into an outbox folder.
 */
#include "service/globalUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "lib/OvZlib.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Each 3-byte group becomes four characters, and a short last group is padded with '='. For
// example, "ab" (0x61 0x62) gives n = 0x616200, whose 6-bit groups 24, 22, 8 map to Y, W, I. The
// missing third byte adds '=', so the result is "YWI=".
std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps bytes above 0x7F from being sign-extended before the shift.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// A value packed as the configuration file carries it, wrapped like a long Base64 line.
std::string Packed(const std::string& text) {
  std::string packed = Base64(ZCompress(text, 9));
  // A line break and spaces halfway through check that the reader ignores whitespace inside a
  // packed value.
  packed.insert(packed.size() / 2, "\r\n  ");
  return packed;
}

class GlobalUtilsTest : public ServiceFixture {
 public:
  TDalwenConfig Config{"QUILLONCONFIG"};
  const std::string File = "/opt/dockrelay/dockrelay.config";
  const std::string Policy = "Software\\Policies\\QuillonDockRelay";
};

TEST_F(GlobalUtilsTest, ConfigFileSettingsWithPackedConnectionAndCredentials) {
  // db is unpacked and listed as adoconnection, and &amp; is decoded to &. The empty localqueue
  // and the upper-case DB produce no entries. Credentials are split on commas with CSV quoting and
  // their names lowercased, so USERNAME=ana becomes username=ana and "password=a b""c" becomes
  // password=a b"c.
  WriteConfig("<!-- a comment --><db>" + Packed("Provider=X;Data Source=db1") +
              "</db><location>L&amp;1</location><localqueue></localqueue><credentials>" +
              Packed("USERNAME=ana,\"password=a b\"\"c\"") + "</credentials><DB>z</DB>");
  Config.LoadFromConfigFile(File);
  EXPECT_THAT(Config.Entries.Lines, ElementsAre("adoconnection=Provider=X;Data Source=db1",
                                                "location=L&1", "username=ana", "password=a b\"c"));
}

TEST_F(GlobalUtilsTest, Latin1AndUtf8FilesGiveTheSameSetting) {
  P.Files.WriteFile(
      File, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><c><location>R\xE9</location></c>");
  Config.LoadFromConfigFile(File);
  // The same character written in two encodings must produce identical native text.
  const std::string fromLatin1 = Config.GetValue("location");
  P.Files.WriteFile(
      File, "<?xml version=\"1.0\" encoding=\"utf-8\"?><c><location>R\xC3\xA9</location></c>");
  Config.LoadFromConfigFile(File);
  // Native text: UTF-8 on Linux, Windows-1252 on Windows.
  EXPECT_EQ(fromLatin1, NativeTextIsUtf8 ? "R\xC3\xA9" : "R\xE9");
  EXPECT_EQ(Config.GetValue("location"), fromLatin1);
}

// The bytes of text in UTF-16, with the byte order mark when asked.
std::string Utf16(const std::u16string& text, bool bigEndian, bool mark) {
  std::string bytes;
  // Each UTF-16 unit is split into its high and low bytes, in the order chosen by bigEndian, with
  // U+FEFF first when mark is set. For example, 'A' (0x0041) gives 41 00 little-endian and 00 41
  // big-endian.
  for (char16_t unit : (mark ? u"\uFEFF" : u"") + text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

struct TEncodedFile {
  const char* Label;
  std::string Bytes;
  const char* Location;  // as native text (this file's literals are native text)
};

// Lets gtest name each parameter by its label instead of dumping its bytes.
void PrintTo(const TEncodedFile& file, std::ostream* out) {
  *out << file.Label;
}

class ConfigEncodingTest : public GlobalUtilsTest,
                           public ::testing::WithParamInterface<TEncodedFile> {};

TEST_P(ConfigEncodingTest, FileIsReadInItsEncoding) {
  P.Files.WriteFile(File, GetParam().Bytes);
  Config.LoadFromConfigFile(File);
  EXPECT_EQ(Config.GetValue("location"), GetParam().Location);
}

// Wraps a location in a document whose XML declaration names the given encoding label, with CRLF
// line ends.
std::string Declared(const std::string& label, const std::string& location) {
  return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\r\n<c><location>" + location +
         "</location></c>\r\n";
}

const std::u16string Utf16Document =
    u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<c><location>/srv/R\u00E9ception \u20AC"
    u"</location></c>\r\n";

INSTANTIATE_TEST_SUITE_P(
    Encodings, ConfigEncodingTest,
    ::testing::Values(
        TEncodedFile{"utf-16 little-endian with mark", Utf16(Utf16Document, false, true),
                     "/srv/Réception €"},
        TEncodedFile{"utf-16 big-endian with mark", Utf16(Utf16Document, true, true),
                     "/srv/Réception €"},
        TEncodedFile{"utf-16 without mark", Utf16(Utf16Document, false, false), "/srv/Réception €"},
        // The mark wins over the declaration.
        TEncodedFile{"utf-8 mark, latin-1 declared",
                     "\xEF\xBB\xBF" + Declared("iso-8859-1",
                                               "/srv/R\xC3\xA9"
                                               "ception"),
                     "/srv/Réception"},
        TEncodedFile{"utf-8 without declaration", "<c><location>R\xC3\xA9</location></c>", "Ré"},
        TEncodedFile{"labels ignore case", Declared("ISO-8859-1", "R\xE9"), "Ré"},
        TEncodedFile{"latin1", Declared("latin1", "R\xE9"), "Ré"},
        TEncodedFile{"windows-1252", Declared("windows-1252", "R\xE9 \x80"), "Ré €"},
        TEncodedFile{"cp1252", Declared("cp1252", "\x93R\xE9\x94"), "“Ré”"},
        TEncodedFile{"iso-8859-15", Declared("iso-8859-15", "R\xE9 \xA4"), "Ré €"},
        // A UTF-16 label that an editor kept while saving UTF-8.
        TEncodedFile{"utf-16 label on utf-8 text", Declared("utf-16", "R\xC3\xA9"), "Ré"}));

TEST_F(GlobalUtilsTest, UnknownEncodingOrBrokenUtf16IsAMalformedFile) {
  struct TCase {
    std::string Bytes;
    std::string Message;
  };
  // Positions count characters from zero, without the mark. "<c><location>" is 13 characters, so
  // the lone surrogate is character 13. "<c/>" is 4 characters, so the odd trailing byte falls at
  // character 4.
  for (const TCase& c : {TCase{Declared("koi8-r", "x"), "unknown encoding \"koi8-r\" declared"},
                         TCase{Utf16(u"<c><location>\xD800x</location></c>", false, true),
                               "text holds bytes that are no character at character 13"},
                         TCase{Utf16(u"<c/>", false, true) + "\x20",
                               "text holds bytes that are no character at character 4"}}) {
    SCOPED_TRACE(c.Message);
    P.Files.WriteFile(File, c.Bytes);
    try {
      Config.LoadFromConfigFile(File);
      ADD_FAILURE() << "read";
    } catch (const EDalwenConfigException& e) {
      // The reason is wrapped as "Error loading config file <path>: Exception: <reason>".
      EXPECT_EQ(e.Message(), "Error loading config file " + File + ": Exception: " + c.Message);
    }
  }
}

TEST_F(GlobalUtilsTest, BrokenFilesRaiseAndBrokenPackedValuesDoNot) {
  // A db value that will not unpack does not stop loading. adoconnection holds an
  // "ERR:EZDecompressionError:" text, and the other settings still load.
  WriteConfig("<db>not packed at all</db><location>x</location>");
  Config.LoadFromConfigFile(File);
  EXPECT_THAT(Config.GetValue("adoconnection"), StartsWith("ERR:EZDecompressionError:"));
  EXPECT_EQ(Config.GetValue("location"), "x");

  // An unclosed element breaks the XML, and that does raise.
  P.Files.WriteFile(File, "<c><location>x</c>");
  try {
    Config.LoadFromConfigFile(File);
    FAIL() << "a malformed file must raise";
  } catch (const EDalwenConfigException& e) {
    EXPECT_THAT(e.Message(), StartsWith("Error loading config file " + File + ": Exception: "));
  }
  // A file that is not there is not an error. Nothing is loaded, leaving zero entries.
  Config.LoadFromConfigFile("/nowhere/dockrelay.config");
  EXPECT_EQ(Config.Entries.Count(), 0);
}

TEST_F(GlobalUtilsTest, PolicyKeyAloneIsUsedAndRestoresTheCompanyName) {
  P.Registry.WriteString(THKey::LocalMachine, Policy, "location", "P1");
  P.Registry.WriteString(THKey::LocalMachine, Policy + "\\paths", "uploaderoutbox", "/o");
  Config.LoadFromPolicies("QuillonDockRelay");
  // Values of a subkey become entries prefixed with the subkey name and a backslash, so GetValue
  // with the bare name finds nothing.
  EXPECT_THAT(Config.Entries.Lines, ElementsAre("location=P1", "paths\\uploaderoutbox=/o"));
  EXPECT_EQ(Config.GetValue("uploaderoutbox"), "");
  EXPECT_EQ(CompanyName, "Orvane");

  P.Registry.WriteNonString(THKey::LocalMachine, Policy, "count");
  // A non-string value makes the load throw, yet CompanyName afterwards holds the same value as
  // after the successful load.
  EXPECT_THROW(Config.LoadFromPolicies("QuillonDockRelay"), ERegistryException);
  EXPECT_EQ(CompanyName, "Orvane");
}

TEST_F(GlobalUtilsTest, InitSiteConfigPublishesEverySettingButThePassword) {
  WriteConfig("<location>L1</location><credentials>" + Packed("username=u,password=p") +
              "</credentials>");
  // Each setting is published in BuildInfo as "config-" plus its name, except password, which only
  // SiteConfig keeps.
  InitSiteConfig();
  EXPECT_EQ(BuildInfo.Values("config-location"), "L1");
  EXPECT_EQ(BuildInfo.Values("config-username"), "u");
  EXPECT_EQ(BuildInfo.IndexOfName("config-password"), -1);
  EXPECT_EQ(SiteConfig->GetValue("password"), "p");
}

TEST_F(GlobalUtilsTest, HeartbeatIsReplacedWholeAndSkippedWithoutOutbox) {
  // The fixed start time appears in the heartbeat as appstart, its digits run together from year
  // to seconds.
  AppStartTime = EncodeDateTime(2026, 12, 8, 0, 54, 56);
  P.System.Facts.RegisteredOrganization = "A&B=C";
  P.Files.DefineContents({{"/out/"}});
  WriteHeartbeat(P.Files, P.System, NativePath("/out"));
  // The second write, through a path with a doubled separator, replaces the first file whole,
  // leaving one file and no temporary. The organisation text goes into pcname between the computer
  // name and the domain without escaping.
  WriteHeartbeat(P.Files, P.System, NativePath("/out//"));
  EXPECT_EQ(P.Files.ReadFile("/out/dalwendockrelay3_pc_WS01.hbeat"),
            "version=3.0.29.0&exe=dockrelay&pcname=WS01/A&B=C/CORP&appstart=20261208005456\r\n");
  EXPECT_EQ(P.Files.ListFolder("/out/").size(), 1u) << "no temporary left";
  EXPECT_THAT(Log(), HasSubstr("Wrote heartbeat to " +
                               NativePath("/out/dalwendockrelay3_pc_WS01.hbeat") + "\r\n"));

  const size_t lines = Log().size();
  // An empty outbox path writes and logs nothing. A missing folder logs only the "Generating
  // heartbeat..." line.
  WriteHeartbeat(P.Files, P.System, "");
  EXPECT_EQ(Log().size(), lines);
  WriteHeartbeat(P.Files, P.System, "/missing/folder");
  EXPECT_THAT(Log().substr(lines), ::testing::EndsWith("Generating heartbeat...\r\n"));
}

// A heartbeat cut off half-way stays under its temporary name; a write that fails (a full disk)
// leaves no temporary in the outbox either.
TEST_F(GlobalUtilsTest, AHeartbeatThatCannotBeWrittenLeavesNoTemporary) {
  const std::string temporary = NativePath("/out/~dalwendockrelay3_pc_WS01.hbeat.tmp");
  // The heartbeat is first written under a "~" prefix and a ".tmp" suffix. Here that temporary
  // already exists, and writing to it is set to fail.
  P.Files.DefineContents({{"/out/"}, {temporary, "version=3.0"}});
  P.Files.FailOn(temporary, TFakeFsOp::Write);
  WriteHeartbeat(P.Files, P.System, NativePath("/out"));
  // The failed write must also remove the leftover temporary, so the outbox ends up empty.
  EXPECT_TRUE(P.Files.ListFolder(NativePath("/out/")).empty());
}

}  // namespace
