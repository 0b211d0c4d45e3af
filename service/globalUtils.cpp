#include "service/globalUtils.h"

#include <cstdint>
#include <cstring>

#include "lib/OvBuildInfo.h"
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

// Windows-1252 characters 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr uint16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string SingleByteToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    uint32_t cp = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : b;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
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

// The document as UTF-8 text, honouring a declared single-byte encoding (a UTF-16 file is not
// expected beside the program).
std::string ConfigFileAsUtf8(const std::string& data) {
  std::string encoding = DeclaredEncoding(data);
  if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso_8859-1" ||
      encoding == "windows-1252" || encoding == "cp1252")
    return SingleByteToUtf8(data);
  return data;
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
      const std::string& name = child.Name;
      const std::string& value = child.Value;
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
