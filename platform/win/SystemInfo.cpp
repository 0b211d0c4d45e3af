/*
 * Gathers facts about the running Windows system and its user: version and edition names, the
 * executable's path and file version, computer and account names, registry texts, the serial of
 * volume C:, locale day names and separators, new GUIDs and system colours. Version names come in
 * two steps: RunningWindowsVersion reads the real numbers through RtlGetVersion, and
 * WindowsVersionName and WindowsProductType turn them into text. Registry texts are read under
 * HKEY_LOCAL_MACHINE through the IRegistry given to TWinSystemInfo. Most methods return an empty
 * string when the system call behind them fails.
 */
#include "platform/win/SystemInfo.h"

#include "platform/win/WinApi.h"
// After WinApi.h: they need windows.h first.
#include <objbase.h>

#include <cstdio>
#include <vector>

#include "platform/Exception.h"
#include "platform/win/ScopedHandle.h"
#include "platform/win/WinError.h"

namespace {

const std::string CurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string NumberText(unsigned number) {
  return std::to_string(number);
}

// The text of a locale item of the user's locale; empty when it has none.
std::string LocaleText(LCTYPE item) {
  char text[128];
  const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, item, text, sizeof text);
  // The length GetLocaleInfoA returns counts the terminating NUL, so it is dropped, and 1 or less
  // means no text; 0 is a failure, which includes a text too long for the 128 bytes.
  return length > 1 ? std::string(text, length - 1) : std::string();
}

}  // namespace

std::string WindowsVersionName(const TWinVersion& version) {
  // Any product type other than a workstation, a server or a domain controller, takes the server
  // names.
  const bool server = version.ProductType != VER_NT_WORKSTATION;
  const unsigned major = version.Major, minor = version.Minor;
  // For example major 4 and minor 0 give "Windows NT 4.0".
  if (major == 3 || major == 4) return "Windows NT " + NumberText(major) + "." + NumberText(minor);
  if (major == 5) {
    if (minor == 0) return "Windows 2000";
    if (minor == 1) return "Windows XP";
    // 5.2 as a workstation is still named Windows XP.
    if (minor == 2) return server ? "Windows Server 2003" : "Windows XP";
  }
  if (major == 6) {
    switch (minor) {
      case 0:
        return server ? "Windows Server 2008" : "Windows Vista";
      case 1:
        return server ? "Windows Server 2008 R2" : "Windows 7";
      case 2:
        return server ? "Windows Server 2012" : "Windows 8";
      case 3:
        return server ? "Windows Server 2012 R2" : "Windows 8.1";
    }
  }
  // Windows 10, 11 and the servers from 2016 on all report 10.0, so the build tells them apart:
  // build 22631 on a workstation gives Windows 11, build 20348 on a server gives Windows Server
  // 2022.
  if (major == 10 && minor == 0) {
    if (!server) return version.Build >= 22000 ? "Windows 11" : "Windows 10";
    if (version.Build >= 26100) return "Windows Server 2025";
    if (version.Build >= 20348) return "Windows Server 2022";
    if (version.Build >= 17763) return "Windows Server 2019";
    return "Windows Server 2016";
  }
  // Any other pair of numbers gives an empty name.
  return {};
}

std::string WindowsProductType(const TWinVersion& version) {
  if (version.ProductType == VER_NT_WORKSTATION) {
    // Major 4 or below gives Workstation, whatever the suite mask says.
    if (version.Major <= 4) return "Workstation";
    return (version.SuiteMask & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
  }
  if (version.ProductType == VER_NT_SERVER || version.ProductType == VER_NT_DOMAIN_CONTROLLER) {
    if (version.SuiteMask & VER_SUITE_DATACENTER) return "Datacenter Server";
    // The enterprise suite is named Advanced Server up to 5.0 and Enterprise from 5.1 on.
    if (version.SuiteMask & VER_SUITE_ENTERPRISE)
      return version.Major <= 4 || (version.Major == 5 && version.Minor == 0) ? "Advanced Server"
                                                                              : "Enterprise";
    if (version.SuiteMask & VER_SUITE_BLADE) return "Web Edition";
    return "Server";
  }
  return {};
}

TWinVersion RunningWindowsVersion() {
  TWinVersion version;
  // GetVersionEx reports an older system to a program without a compatibility manifest;
  // RtlGetVersion of ntdll, which every process has loaded, reports the real one.
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto rtlGetVersion = ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(
                                         GetProcAddress(ntdll, "RtlGetVersion")))
                                   : nullptr;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Without RtlGetVersion, or when it returns a nonzero status, version goes back as it was
  // constructed.
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return version;
  version.Major = info.dwMajorVersion;
  version.Minor = info.dwMinorVersion;
  version.Build = info.dwBuildNumber;
  version.ServicePack = info.wServicePackMajor;
  version.ProductType = info.wProductType;
  version.SuiteMask = info.wSuiteMask;
  return version;
}

std::optional<std::string> FileVersionOf(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return std::nullopt;
  struct TTranslation {
    WORD Language, CodePage;
  };
  TTranslation* translations = nullptr;
  UINT length = 0;
  // The translation table holds language and code-page pairs, and length is in bytes; less than
  // one pair leaves no string table to name.
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(TTranslation))
    return std::nullopt;
  char query[64];
  // For example language 0x0409 and code page 0x04b0 give "\StringFileInfo\040904b0\FileVersion".
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion",
                translations[0].Language, translations[0].CodePage);
  char* text = nullptr;
  if (!VerQueryValueA(info.data(), query, reinterpret_cast<void**>(&text), &length) || !text ||
      length == 0)
    return std::nullopt;
  return std::string(text);
}

TWinSystemInfo::TWinSystemInfo(IRegistry& registry) : FRegistry(registry) {}

std::string TWinSystemInfo::ExePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats; 0 is a failure.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> TWinSystemInfo::FileVersion() {
  return FileVersionOf(ExePath());
}

std::string TWinSystemInfo::ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  // length goes in as the buffer size and comes back as the name's length without the NUL.
  DWORD length = sizeof name;
  return GetComputerNameA(name, &length) ? std::string(name, length) : std::string();
}

std::pair<std::string, std::string> TWinSystemInfo::Account() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // owned closes the token on every return below.
  THandle owned(token);
  DWORD size = 0;
  // This first call only learns the size and is expected to fail; a size of 0 still gets one byte,
  // and the second call then fails and returns empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size ? size : 1);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  char name[257], domain[257];
  DWORD nameLength = sizeof name, domainLength = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) return {};
  // Wine counts the terminating NUL in the lengths it returns: take the terminated texts.
  return {std::string(name), std::string(domain)};
}

std::string TWinSystemInfo::UserName() {
  // UserName and UserDomain each do a full lookup of the account.
  return Account().first;
}

std::string TWinSystemInfo::UserDomain() {
  return Account().second;
}

std::string TWinSystemInfo::RegistryText(const std::string& key, const std::string& name) {
  try {
    // Any ERegistryException reads as empty text, so an unreadable owner or BIOS name is empty
    // rather than an error.
    return FRegistry.ReadString(THKey::LocalMachine, key, name);
  } catch (const ERegistryException&) {
    return {};
  }
}

std::string TWinSystemInfo::RegisteredOwner() {
  return RegistryText(CurrentVersionKey, "RegisteredOwner");
}

std::string TWinSystemInfo::RegisteredOrganization() {
  return RegistryText(CurrentVersionKey, "RegisteredOrganization");
}

std::string TWinSystemInfo::OSVersionText() {
  const TWinVersion version = RunningWindowsVersion();
  // Service pack 3 appends "SP3" after the blank; with none, only the blank follows the name.
  return WindowsVersionName(version) + " " +
         (version.ServicePack ? "SP" + NumberText(version.ServicePack) : "");
}

std::string TWinSystemInfo::ProductType() {
  return WindowsProductType(RunningWindowsVersion());
}

std::string TWinSystemInfo::VolumeSerial() {
  TNoErrorDialogs quiet;
  DWORD serial = 0;
  if (!GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return {};
  char text[9];
  // Eight upper-case hex digits, padded with zeros: serial 0x1A2B gives "00001A2B"; text holds
  // them and the NUL.
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(serial));
  return text;
}

std::string TWinSystemInfo::BiosName() {
  return RegistryText("HARDWARE\\DESCRIPTION\\System", "SystemBiosVersion");
}

std::string TWinSystemInfo::ShortDayName(int day) {
  // Days outside 1 to 7 give empty text. (day + 5) % 7 maps Sunday 1 to 6 (SABBREVDAYNAME7),
  // Monday 2 to 0 (SABBREVDAYNAME1) and Saturday 7 to 5.
  if (day < 1 || day > 7) return {};
  // The locale's week starts on Monday (LOCALE_SABBREVDAYNAME1); day 1 is Sunday.
  return LocaleText(LOCALE_SABBREVDAYNAME1 + (day + 5) % 7);
}

char TWinSystemInfo::DateSeparator() {
  const std::string text = LocaleText(LOCALE_SDATE);
  // Only the first character is used; an empty text falls back to '/'.
  return text.empty() ? '/' : text[0];
}

char TWinSystemInfo::TimeSeparator() {
  const std::string text = LocaleText(LOCALE_STIME);
  return text.empty() ? ':' : text[0];
}

std::string TWinSystemInfo::NewGuid() {
  GUID guid;
  wchar_t wide[39];
  // StringFromGUID2 returns the characters written, NUL included; the braced form is 38
  // characters, so 39 means the whole form was written.
  if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, wide, 39) != 39) return {};
  // The registry form is plain ASCII: hex digits, dashes and braces.
  std::string text;
  // Each wide character narrows as it is; the NUL at index 38 is left off.
  for (int i = 0; i < 38; ++i) text += static_cast<char>(wide[i]);
  return text;
}

uint32_t TWinSystemInfo::SystemColor(int index) {
  // Only the low byte of index reaches GetSysColor, so 256 reads colour 0.
  return GetSysColor(index & 0xFF);
}
