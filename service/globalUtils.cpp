#include "service/globalUtils.h"

#include <cstdint>
#include <cstring>

#include "lib/OvBuildInfo.h"
#include "lib/OvEncodings.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvWorkstation.h"
#include "lib/OvXmlRead.h"
#include "lib/OvZlib.h"
#include "platform/Platform.h"

std::unique_ptr<TDalwenConfig> SiteConfig;
TDateTime AppStartTime = 0;

namespace {

constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string DecodeBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* at = c ? std::strchr(Base64Alphabet, c) : nullptr;
    if (!at) continue;  // line breaks, fill characters and strays are skipped
    bits = (bits << 6) | static_cast<uint32_t>(at - Base64Alphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The encoding named by the XML declaration, lower-cased; empty when none is declared.
std::string DeclaredEncoding(const std::string& data) {
  if (data.compare(0, 5, "<?xml") != 0) return "";
  size_t end = data.find("?>");
  size_t at = data.find("encoding", 0);
  if (end == std::string::npos || at == std::string::npos || at > end) return "";
  size_t quote = data.find_first_of("\"'", at);
  if (quote == std::string::npos || quote > end) return "";
  size_t close = data.find(data[quote], quote + 1);
  if (close == std::string::npos || close > end) return "";
  return LowerCaseAscii(data.substr(quote + 1, close - quote - 1));
}

// The document as UTF-8 text. A byte order mark wins over the declaration; without one, a file
// that opens with "<" as UTF-16 is UTF-16, and otherwise the declared encoding is honoured (none
// declared: UTF-8). An encoding this reader does not know makes the file unreadable.
std::string ConfigFileAsUtf8(const std::string& data) {
  if (std::optional<TMarkedEncoding> mark = ByteOrderMark(data)) {
    const std::string text = data.substr(mark->MarkLength);
    return mark->Encoding == TEncoding::Utf8 ? text
                                             : Utf8FromChars(DecodeText(text, mark->Encoding));
  }
  if (data.starts_with(std::string("<\0", 2)))
    return Utf8FromChars(DecodeText(data, TEncoding::Utf16LE));
  if (data.starts_with(std::string("\0<", 2)))
    return Utf8FromChars(DecodeText(data, TEncoding::Utf16BE));
  const std::string label = DeclaredEncoding(data);
  if (label.empty()) return data;
  const std::optional<TEncoding> encoding = EncodingOfLabel(label);
  if (!encoding) throw Exception("unknown encoding \"" + label + "\" declared");
  switch (*encoding) {
    case TEncoding::Latin1:
    case TEncoding::Windows1252:
    case TEncoding::Latin9:
      return Utf8FromChars(DecodeText(data, *encoding));
    default:
      // UTF-8, or a UTF-16 label on a file whose declaration reads as single bytes: the label
      // was kept by an editor that saved the text as UTF-8.
      return data;
  }
}

}  // namespace

void TDalwenConfig::LoadFromPolicies(const std::string& name) {
  Entries.Clear();
  RootKey = THKey::LocalMachine;
  Name = name;
  const std::string savedCompany = CompanyName;
  CompanyName = "Policies";
  auto stripLeadingBackslash = [this] {
    for (std::string& line : Entries.Lines)
      if (!line.empty() && line[0] == '\\') line.erase(0, 1);
  };
  try {
    Load();
  } catch (...) {
    CompanyName = savedCompany;
    stripLeadingBackslash();
    throw;
  }
  CompanyName = savedCompany;
  stripLeadingBackslash();
}

void TDalwenConfig::LoadFromConfigFile(const std::string& path) {
  Entries.Clear();
  IFileSystem& files = *Platform().Files;
  if (!files.FileExists(path)) return;
  try {
    const TXmlElement root = XmlReadRoot(ConfigFileAsUtf8(files.ReadFile(path)));
    for (const TXmlElement& child : root.Children) {
      // Settings are native text, as every other string of the service.
      const std::string name = NativeFromUtf8(child.Name);
      const std::string value = NativeFromUtf8(child.Value);
      if (name == "db") SetValue("adoconnection", DecodePackedValue(value));
      if (name != "credentials") {
        SetValue(name, value);
      } else {
        TStringList credentials;
        credentials.SetCommaText(DecodePackedValue(value));
        SetValue("username", credentials.Values("username"));
        SetValue("password", credentials.Values("password"));
      }
    }
    SetValue("db", "");
  } catch (const std::exception& e) {
    throw EDalwenConfigException("Error loading config file " + path + ": " +
                                 ExceptionClassName(e) + ": " + e.what());
  }
}

void TDalwenConfig::LoadDefaultConfigFile() {
  const std::string path = Platform().System->ExePath() + ".config";
  if (Platform().Files->FileExists(path)) LoadFromConfigFile(path);
}

void InitSiteConfig() {
  SiteConfig = std::make_unique<TDalwenConfig>("QUILLONCONFIG");
  SiteConfig->LoadDefaultConfigFile();
  const TStringList& entries = SiteConfig->Entries;
  for (int i = 0; i < entries.Count(); ++i) {
    const std::string name = entries.Names(i);
    if (name != "password") BuildInfo.SetValues("config-" + name, entries.ValueFromIndex(i));
  }
}

std::string DecodePackedValue(const std::string& text) {
  try {
    return ZDecompress(DecodeBase64(text));
  } catch (const std::exception& e) {
    return std::string("ERR:") + ExceptionClassName(e) + ":" + e.what();
  }
}

void WriteHeartbeat(IFileSystem& files, ISystemInfo& system, const std::string& folder) {
  // Without an outbox there is nowhere the heartbeat belongs: a normalised empty folder would be
  // the root of the file system.
  if (folder.empty()) return;
  std::string temporary;
  try {
    LogLine("Generating heartbeat...");
    const std::string target = NormalizeFolder(folder);
    const std::string name = AppInfo.AppId + "_" + ComputerTag(system) + ".hbeat";
    const std::string content = "version=" + AppInfo.AppVersion + "&exe=" + AppInfo.AppExeName +
                                "&pcname=" + WorkstationIdentity(system) +
                                "&appstart=" + DateTimeStamp(AppStartTime) + "\r\n";
    // Written aside and renamed into place, so the collector never reads half a heartbeat; the
    // write replaces one left by a program that stopped half-way.
    temporary = target + "~" + name + ".tmp";
    files.WriteFile(temporary, content);
    if (!files.RenameFile(temporary, target + name)) {
      files.DeleteFile(temporary);
      return;
    }
    LogLine("Wrote heartbeat to " + target + name);
  } catch (...) {
    // A heartbeat never disturbs the service; the next one comes 25 minutes later. What of it was
    // written (a full disk) does not stay in the outbox meanwhile.
    if (!temporary.empty()) files.DeleteFile(temporary);
  }
}
