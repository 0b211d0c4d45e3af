/*
 * Gathers the facts ISystemInfo asks for from a Linux host. The sources are the executable's link
 * in /proc, the host name and its DNS domain, the password database, the os-release file, the
 * mount table with the by-UUID device links, the LC_TIME locale and the kernel's random source.
 * The registered owner and organisation come through the injected registry instead, and colours
 * come from a fixed table. File paths come from TLinuxSystemFiles, so each reader can be pointed
 * elsewhere. A missing file, a failed system call or a registry error gives an empty string, not
 * an exception.
 */
#include "platform/linux/SystemInfo.h"

#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Exception.h"
#include "platform/linux/Drives.h"

namespace {

// Reads the whole file unchanged; a file that cannot be opened gives an empty string, which every
// caller treats as absent.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

std::string HostName() {
  char name[256] = {};
  // One byte is kept back so the zeroed buffer still ends in a terminator if gethostname truncates
  // without one.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// "box.example.org" gives "example.org"; a bare "box" gives an empty string.
std::string AfterFirstDot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The classic Windows colour scheme, 0x00BBGGRR, by role: scroll bar, desktop, active caption,
// inactive caption, menu, window, window frame, menu text, window text, caption text, active
// border, inactive border, application workspace, highlight, highlight text, button face, button
// shadow, grey text, button text, inactive caption text, button highlight, 3D dark shadow, 3D
// light, info text, info background, alternate button face, hot light, active and inactive
// caption gradients, menu highlight, menu bar.
constexpr std::array<uint32_t, 31> ClassicColors = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A, 0xC8D0D4};

const std::string CurrentVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

// Trace of "%d.%m.%Y": '%' then 'd' sets afterField, and the next literal '.' is returned; in "%H
// %M" the blank is skipped as padding, no other literal follows, and the fallback is returned.
char FormatSeparator(const std::string& format, char fallback) {
  bool afterField = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      const unsigned char c = static_cast<unsigned char>(format[i]);
      // Only what follows a field separates two of them; blanks pad.
      if (!afterField || c == ' ') continue;
      // A byte of a multibyte character cannot serve as a single char separator, so the fallback
      // is used.
      return c < 0x80 ? static_cast<char>(c) : fallback;
    }
    // Skip the flags and modifiers of the conversion, then the conversion itself.
    ++i;
    while (i < format.size() && std::string("_-0^#EO").find(format[i]) != std::string::npos) ++i;
    // A '%' at the end, or one followed only by flags, ends the scan with the fallback.
    if (i >= format.size()) break;
    // These conversions expand to a whole date or time with a fixed separator of their own, so the
    // answer is known without reading further.
    switch (format[i]) {
      case 'D':
        return '/';
      case 'F':
        return '-';
      case 'T':
      case 'R':
      case 'r':
        return ':';
    }
    afterField = true;
  }
  return fallback;
}

std::string OsReleaseField(const std::string& text, const std::string& field) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Requiring the name and its '=' at the start of the line keeps NAME from matching
    // PRETTY_NAME; the first matching line wins.
    if (line.compare(0, field.size() + 1, field + "=") != 0) continue;
    std::string value = line.substr(field.size() + 1);
    // Only a value wrapped in the same quote at both ends is unquoted. Single quotes keep
    // backslashes; double quotes drop each backslash and keep the character after it, so "A\"B"
    // gives A"B.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      const bool escapes = value[0] == '"';
      value = value.substr(1, value.size() - 2);
      if (escapes) {
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
          // A lone backslash at the very end is kept as it is.
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          plain += value[i];
        }
        value = plain;
      }
    }
    return value;
  }
  return {};
}

TLinuxSystemInfo::TLinuxSystemInfo(IRegistry& registry, std::optional<std::string> fileVersion,
                                   TLinuxSystemFiles files)
    : FRegistry(registry), FFileVersion(std::move(fileVersion)), FFiles(std::move(files)) {}

// readlink neither terminates nor reports truncation, so a result that fills the buffer may be
// cut; the buffer doubles (256, 512, ...) until the length is smaller than it.
std::string TLinuxSystemInfo::ExePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> TLinuxSystemInfo::FileVersion() {
  return FFileVersion;
}

std::string TLinuxSystemInfo::ComputerName() {
  return HostName();
}

std::string TLinuxSystemInfo::UserName() {
  // getpwuid_r stores the entry's strings in this buffer; a user whose entry does not fit
  // (ERANGE), or who has no entry, gets an empty name.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return found->pw_name;
}

std::string TLinuxSystemInfo::UserDomain() {
  // The lookup may wait on a name server; the host's domain does not change while we run.
  std::call_once(FDomainOnce, [this] {
    const std::string host = HostName();
    FDomain = AfterFirstDot(host);
    // A host name that already contains a dot yields its domain without a lookup; an empty host
    // name leaves the domain empty.
    if (!FDomain.empty() || host.empty()) return;
    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* info = nullptr;
    // Otherwise the canonical name of the resolver's first result supplies the domain. A failed
    // lookup leaves it empty for the life of the object, since call_once does not run the lambda
    // again once it has returned.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &info) != 0) return;
    if (info->ai_canonname) FDomain = AfterFirstDot(info->ai_canonname);
    freeaddrinfo(info);
  });
  return FDomain;
}

// A registry error reads as an empty value.
std::string TLinuxSystemInfo::RegisteredValue(const std::string& name) {
  try {
    return FRegistry.ReadString(THKey::LocalMachine, CurrentVersionKey, name);
  } catch (const ERegistryException&) {
    return {};
  }
}

std::string TLinuxSystemInfo::RegisteredOwner() {
  return RegisteredValue("RegisteredOwner");
}

std::string TLinuxSystemInfo::RegisteredOrganization() {
  return RegisteredValue("RegisteredOrganization");
}

std::string TLinuxSystemInfo::OSVersionText() {
  std::string name = OsReleaseField(ReadText(FFiles.OsRelease), "PRETTY_NAME");
  // The default os-release(5) gives a system that does not name itself.
  if (name.empty()) name = "Linux";
  return name + " ";
}

std::string TLinuxSystemInfo::ProductType() {
  return {};
}

std::string TLinuxSystemInfo::VolumeSerial() {
  // The device of the topmost mount on "/", as MAJ:MIN.
  std::string device;
  std::istringstream lines(ReadText(FFiles.MountInfo));
  std::string line;
  while (std::getline(lines, line)) {
    const std::optional<TMountInfoEntry> entry = ParseMountInfoLine(line);
    // Later lines overwrite earlier ones, so when mounts are stacked on "/" the last one listed,
    // the topmost, wins.
    if (entry && entry->MountPoint == "/") device = entry->Device;
  }
  if (device.empty()) return {};

  std::string serial;
  DIR* dir = opendir(FFiles.DiskByUuid.c_str());
  if (!dir) return {};
  while (const dirent* link = readdir(dir)) {
    struct stat st {};
    // fstatat follows each link to its device node, and the node's number is compared in the same
    // MAJ:MIN form, for example major 8 and minor 2 as "8:2".
    if (fstatat(dirfd(dir), link->d_name, &st, 0) != 0) continue;
    if (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) != device) {
      continue;
    }
    // Hyphens are skipped and letters upper-cased, so a link named "1a2b-3c4d" gives "1A2B3C4D". A
    // name with fewer than eight hex digits before a non-hex character is rejected, and the search
    // goes on.
    for (const char* c = link->d_name; *c && serial.size() < 8; ++c) {
      if (*c == '-') continue;
      if (!std::isxdigit(static_cast<unsigned char>(*c))) break;
      serial += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    if (serial.size() == 8) break;
    serial.clear();
  }
  closedir(dir);
  // Empty when no link matches the root device.
  return serial;
}

std::string TLinuxSystemInfo::BiosName() {
  return {};
}

std::string TLinuxSystemInfo::LocaleText(int item) {
  // A fresh locale holding only LC_TIME is built from the environment on each call, with "C" as
  // the fallback.
  locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
  if (!locale) locale = newlocale(LC_TIME_MASK, "C", nullptr);
  if (!locale) return {};
  // The text is copied into a std::string before freelocale, because nl_langinfo_l's result
  // belongs to the locale.
  std::string text = nl_langinfo_l(static_cast<nl_item>(item), locale);
  freelocale(locale);
  return text;
}

std::string TLinuxSystemInfo::ShortDayName(int day) {
  // day 1..7 maps to ABDAY_1..ABDAY_7, so 1 is the locale's abbreviated Sunday; any other value
  // gives an empty string.
  if (day < 1 || day > 7) return {};
  return LocaleText(ABDAY_1 + day - 1);
}

char TLinuxSystemInfo::DateSeparator() {
  return FormatSeparator(LocaleText(D_FMT), '/');
}

char TLinuxSystemInfo::TimeSeparator() {
  return FormatSeparator(LocaleText(T_FMT), ':');
}

std::string TLinuxSystemInfo::NewGuid() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for. An interrupting signal (EINTR) is retried;
  // any other error gives an empty string.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 38 characters (32 hex digits, four hyphens and two braces) plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

uint32_t TLinuxSystemInfo::SystemColor(int index) {
  // Only the low byte of index selects the role, so 258 reads the same entry as 2; roles past the
  // table's 31 entries give 0.
  const int role = index & 0xFF;
  return role < static_cast<int>(ClassicColors.size()) ? ClassicColors[role] : 0;
}
