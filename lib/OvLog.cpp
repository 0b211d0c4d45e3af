#include "lib/OvLog.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "lib/OvLib.h"
#include "lib/OvPackage.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/TObject.h"
#include "platform/WritePlaces.h"

std::string LogFileName;
bool LogShowTime = false;

namespace {

// A log that has grown past this many bytes is archived before the next line.
constexpr int64_t MaxLogSize = 5000000;
// Archives <log>.0.ovz (newest) to <log>.6.ovz (oldest).
constexpr int NewestArchive = 0;
constexpr int OldestArchive = 6;

// One lock for every writer of the log: the size check, the archive run and the append of a line
// happen as one step, so lines of several threads are neither lost nor interleaved.
std::mutex LogMutex;
bool LogEcho = false;

// The locale's day names and separators, read once per session (and on first use before it):
// the platform may load the locale on every query, which would cost more than the line itself.
struct TLogLocale {
  bool Loaded = false;
  std::string DayNames[7];
  char DateSeparator = '/', TimeSeparator = ':';
};
TLogLocale Locale;

void LoadLocale() {
  ISystemInfo& system = *Platform().System;
  for (int day = 1; day <= 7; ++day) Locale.DayNames[day - 1] = system.ShortDayName(day);
  Locale.DateSeparator = system.DateSeparator();
  Locale.TimeSeparator = system.TimeSeparator();
  Locale.Loaded = true;
}

// Appends value as exactly digits decimal digits (the lowest ones).
void AppendDigits(std::string& text, int value, int digits) {
  char buffer[4];
  for (int i = digits - 1; i >= 0; --i, value /= 10)
    buffer[i] = static_cast<char>('0' + value % 10);
  text.append(buffer, digits);
}

TDateTimeParts LocalNow() {
  if (!Locale.Loaded) LoadLocale();
  return DecodeDateTime(Platform().Clock->Now());
}

// Date and time of day with the locale's separators, the year in yearDigits digits.
void AppendDateTime(std::string& text, const TDateTimeParts& now, int yearDigits) {
  AppendDigits(text, now.Year, yearDigits);
  text += Locale.DateSeparator;
  AppendDigits(text, now.Month, 2);
  text += Locale.DateSeparator;
  AppendDigits(text, now.Day, 2);
  text += ' ';
  AppendDigits(text, now.Hour, 2);
  text += Locale.TimeSeparator;
  AppendDigits(text, now.Minute, 2);
  text += Locale.TimeSeparator;
  AppendDigits(text, now.Second, 2);
}

// "YYYY/MM/DD HH:MM:SS" with the locale's separators.
std::string SessionTime() {
  std::string text;
  AppendDateTime(text, LocalNow(), 4);
  return text;
}

// "ddd yy/MM/DD HH:nn:SS.zzz" with the locale's day names and separators.
std::string LineTime() {
  const TDateTimeParts now = LocalNow();
  std::string text = Locale.DayNames[now.DayOfWeek - 1];
  text += ' ';
  AppendDateTime(text, now, 2);
  text += '.';
  AppendDigits(text, now.MilliSecond, 3);
  return text;
}

// The file name of the log for an executable's file name. The rule is "cut the three-character
// extension and add olog": DockRelay.exe gives DockRelay.olog. Linux executables carry no
// extension, so a name without a three-character extension gets "." + "olog": dockrelay gives
// dockrelay.olog, not "dockreolog".
std::string LogNameFor(const std::string& exeName) {
  if (ExtractFileExt(exeName).size() == 4) return exeName.substr(0, exeName.size() - 3) + "olog";
  return exeName + ".olog";
}

// Creates the log file, and its folders, when it is missing. Failures leave the program without a
// log; nothing is reported.
void EnsureLogFile() {
  try {
    IFileSystem& files = *Platform().Files;
    if (files.FileExists(LogFileName)) return;
    if (!files.ForceDirectories(ExtractFilePath(LogFileName))) return;
    files.WriteFile(LogFileName, "");
  } catch (...) {
  }
}

std::string ArchiveName(int number) {
  return LogFileName + "." + std::to_string(number) + ".ovz";
}

// Moves the archives up by one and packs the log set aside at packed into the newest. The log is
// deleted only once its package is complete on disk; an unfinished package is not kept.
void ArchiveAside(IFileSystem& files, const std::string& packed) {
  if (files.FileExists(ArchiveName(OldestArchive))) files.DeleteFile(ArchiveName(OldestArchive));
  for (int n = OldestArchive - 1; n >= NewestArchive; --n)
    if (files.FileExists(ArchiveName(n))) files.RenameFile(ArchiveName(n), ArchiveName(n + 1));
  try {
    TOvPackage package(ArchiveName(NewestArchive));
    package.AddFile(packed);
    package.Finish();
  } catch (...) {
    files.DeleteFile(ArchiveName(NewestArchive));
    throw;
  }
  files.DeleteFile(packed);
}

// The archive run; the first failure that raises ends it.
void RotateLocked() {
  IFileSystem& files = *Platform().Files;
  const std::string packed = LogFileName + ".txt";
  // A log set aside by a run that could not archive it (a full disk) is archived first.
  if (files.FileExists(packed)) ArchiveAside(files, packed);
  // A live log that cannot be moved aside (on Windows: held open by another program) stays put and
  // the archives are left alone; a later line tries again.
  if (!files.RenameFile(LogFileName, packed)) return;
  ArchiveAside(files, packed);
}

// The archive run, then a new empty live log; the log is recreated even when the run failed
// part-way, so that later lines have a file to go to.
void ArchiveLocked() {
  try {
    RotateLocked();
  } catch (...) {
  }
  EnsureLogFile();
}

// Writes one line; a line that cannot be built or written is dropped.
void LogLineLocked(const std::string& text) {
  if (LogFileName.empty() && !LogEcho) return;
  try {
    std::string line;
    if (LogShowTime) {
      line = LineTime();
      line += "  ";
    }
    line += text;
    if (LogEcho) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fputc('\n', stderr);
    }
    if (LogFileName.empty()) return;
    line += "\r\n";
    // The size check is made on the opened log: one open per line, as a lookup by path would
    // cost about as much as the append itself. A log past the limit is archived first.
    IFileSystem& files = *Platform().Files;
    if (!files.AppendFileUpTo(LogFileName, line, MaxLogSize)) {
      ArchiveLocked();
      files.AppendFile(LogFileName, line);
    }
  } catch (...) {
  }
}

}  // namespace

std::string SessionLogPath() {
  return WritePlaces().Logs + LogNameFor(ExtractFileName(Platform().System->ExePath()));
}

void SessionLogBegin() {
  std::lock_guard<std::mutex> lock(LogMutex);
  try {
    LoadLocale();
    LogFileName = SessionLogPath();
    EnsureLogFile();
    LogLineLocked("[SESSION BEGIN - " + SessionTime() + "]");
  } catch (...) {
  }
}

void SessionLogEnd() {
  std::lock_guard<std::mutex> lock(LogMutex);
  LogShowTime = false;
  try {
    LogLineLocked("[SESSION END - " + SessionTime() + "]");
  } catch (...) {
  }
  LogFileName.clear();
}

void SetLogEcho(bool echo) {
  std::lock_guard<std::mutex> lock(LogMutex);
  LogEcho = echo;
}

void LogLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(LogMutex);
  LogLineLocked(text);
}

void LogObjectLine(const TObject* sender, const std::string& text) {
  try {
    std::string tag = "[nil]";
    const char* className = sender ? sender->ClassName() : nullptr;
    if (className && *className) {
      // The address of the whole object, whichever base the caller passed.
      auto address = reinterpret_cast<intptr_t>(dynamic_cast<const void*>(sender));
      tag = "[" + std::string(className) + " @" + std::to_string(address) + "]";
    }
    LogLine(tag + " " + text);
  } catch (...) {
  }
}

void LogException(const std::exception& e, const std::string& where) {
  // The block is written under one lock so that it stays together in the log.
  std::lock_guard<std::mutex> lock(LogMutex);
  try {
    LogLineLocked("--- EXCEPTION ---");
    LogLineLocked("An error ocurred in: " + where);
    LogLineLocked(std::string("class: ") + ExceptionClassName(e));
    LogLineLocked(std::string("mesg.: ") + e.what());
    LogLineLocked("-----------------");
  } catch (...) {
  }
}

void RotateSessionLog() {
  std::lock_guard<std::mutex> lock(LogMutex);
  if (!LogFileName.empty()) ArchiveLocked();
}
