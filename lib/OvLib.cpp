#include "lib/OvLib.h"

#include <algorithm>
#include <cstdio>

#include "platform/Platform.h"

namespace {

// A colour whose high byte is 0x80 names a role of the desktop's colour scheme by its low byte.
constexpr TColor SystemColourFlag = 0x80000000;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

uint32_t DarkenByte(uint32_t value, int amount) {
  // Clamped at both ends, so a negative amount brightens up to full instead of wrapping round.
  return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{value} - amount, 0, 255));
}

// Wildcard match with "*" (any run, possibly empty) and "?" (exactly one character), ignoring
// ASCII case. Backtracks only to the latest "*", so the cost stays at most name × mask.
bool WildcardMatch(const std::string& name, const std::string& mask, size_t maskEnd) {
  size_t n = 0, m = 0;
  size_t starMask = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (m < maskEnd && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < maskEnd && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < maskEnd && mask[m] == '*') ++m;
  return m == maskEnd;
}

// The characters after which a path's file name starts: the folder separator, and on Windows the
// colon of a drive ("C:x.txt").
std::string NameDelimiters() {
  return std::string(1, PathDelim) + DriveDelim;
}

}  // namespace

std::string DateTimeStamp(TDateTime t) {
  TDateTimeParts p = DecodeDateTime(t);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buffer;
}

TColor DarkenColor(ISystemInfo& system, TColor colour, int amount) {
  if ((colour & 0xFF000000) == SystemColourFlag)
    colour = system.SystemColor(static_cast<int>(colour & 0xFF));
  uint32_t r = DarkenByte(colour & 0xFF, amount);
  uint32_t g = DarkenByte((colour >> 8) & 0xFF, amount);
  uint32_t b = DarkenByte((colour >> 16) & 0xFF, amount);
  return r + g * 256 + b * 65536;
}

std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& repl) {
  if (find.empty()) return text;
  std::string result;
  size_t from = 0;
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
    result.append(text, from, at - from);
    result += repl;
    from = at + find.size();
  }
  result.append(text, from);
  return result;
}

std::string NormalizeFolder(const std::string& path) {
  // The first two characters stay as they are: a network path's leading pair of separators.
  size_t keep = std::min<size_t>(2, path.size());
  const std::string delim(1, PathDelim);
  std::string result = path.substr(0, keep) + ReplaceAll(path.substr(keep), delim + delim, delim);
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  return result;
}

void ShellOpen(IProcessLauncher& launcher, const std::string& file, const std::string& params) {
  // The limits of the shell call's buffers; a longer text is refused rather than cut, which would
  // start the wrong program or pass it wrong arguments.
  if (file.size() > 511 || params.size() > 1023) return;
  launcher.ShellOpen(file, params);
}

void ListFolderFiles(IFileSystem& files, const std::string& mask, TStringList& list) {
  const std::string folder = ExtractFilePath(mask);
  const std::string pattern = ExtractFileName(mask);
  // A mask without a folder searches the current one, and its results stay relative.
  for (const TDirEntry& entry : files.ListFolder(folder.empty() ? "." : folder)) {
    // A link may lead out of the folder, or back into it: it is neither listed nor entered.
    if (entry.IsLink || !MatchesMask(entry.Name, pattern)) continue;
    if (entry.IsDirectory)
      ListFolderFiles(files, folder + entry.Name + PathDelim + "*.*", list);
    else
      list.Add(folder + entry.Name);
  }
}

void ListFolderFiles(const std::string& mask, TStringList& list) {
  ListFolderFiles(*Platform().Files, mask, list);
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // A mask ending in ".*" also matches the names without that dot, so "*.*" is every name and
  // "readme.*" includes "readme".
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
      WildcardMatch(name, mask, mask.size() - 2))
    return true;
  return WildcardMatch(name, mask, mask.size());
}

std::string ExtractFilePath(const std::string& path) {
  size_t sep = path.find_last_of(NameDelimiters());
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t sep = path.find_last_of(NameDelimiters());
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ExtractFileExt(const std::string& path) {
  size_t dot = path.find_last_of("." + NameDelimiters());
  return dot == std::string::npos || path[dot] != '.' ? std::string() : path.substr(dot);
}

std::string ProgramFolder() {
  return ExtractFilePath(Platform().System->ExePath());
}

std::string LowerCaseAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
  return text;
}

std::string UpperCaseAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
  return text;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}
