#pragma once
#include <cstdint>
#include <string>

#include "OvStrings.h"
#include "platform/DateTime.h"
#include "platform/IFileSystem.h"
#include "platform/IProcessLauncher.h"
#include "platform/ISystemInfo.h"

// A colour as Windows holds it: 0x00BBGGRR, or a system colour role with the high byte 0x80.
using TColor = uint32_t;

// "yyyymmddhhnnss" of a local date-time.
std::string DateTimeStamp(TDateTime t);
// Each of red, green and blue lowered by amount, floored at 0; system colours resolved first, by
// the desktop's scheme that system reports.
TColor DarkenColor(ISystemInfo& system, TColor colour, int amount);
// Every non-overlapping occurrence of find replaced by repl; an empty find changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& repl);
// The first two characters kept, doubled separators after them made single (one pass), and a
// trailing separator ensured. An empty path gives a lone separator.
std::string NormalizeFolder(const std::string& path);
// Starts a program through launcher without waiting for it; failures are not reported.
void ShellOpen(IProcessLauncher& launcher, const std::string& file, const std::string& params);
// Appends to list the full paths of the files on files that match mask (folder + pattern),
// descending at once into every subfolder whose name matches the pattern and listing all of its
// files. Links (symbolic links, junctions, other reparse points) inside the folder are neither
// listed nor entered; the folder of mask itself may be reached through one.
void ListFolderFiles(IFileSystem& files, const std::string& mask, TStringList& list);
// The same on the process's file system.
void ListFolderFiles(const std::string& mask, TStringList& list);

// Windows file-mask matching: case-insensitive, "*" any run (separators included), "?" one
// character, and "*.*" every name, with or without a dot.
bool MatchesMask(const std::string& name, const std::string& mask);

// Path pieces by the platform separator: folder with its trailing separator, name, extension
// with its dot (empty when none).
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);
// The folder of the running program, with a trailing separator.
std::string ProgramFolder();

// ASCII-only case mapping; other bytes are left as they are.
std::string LowerCaseAscii(std::string text);
std::string UpperCaseAscii(std::string text);
bool SameTextAscii(const std::string& a, const std::string& b);
