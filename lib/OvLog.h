#pragma once
#include <exception>
#include <string>

class TObject;

// Full path of the session log; empty before SessionLogBegin and after SessionLogEnd.
extern std::string LogFileName;
// When true every line carries a timestamp prefix.
extern bool LogShowTime;

// The session log this program writes: its name, by the executable's, in WritePlaces().Logs.
std::string SessionLogPath();
// Opens the session log of this program (in WritePlaces().Logs) and writes the begin line.
void SessionLogBegin();
// Writes the end line and closes the session log.
void SessionLogEnd();
// When true every line is also written to stderr (a program run from a terminal).
void SetLogEcho(bool echo);

// Appends one line. Never throws; a line that cannot be written is lost.
void LogLine(const std::string& text);
// Appends "[" + class name + " @" + address + "] " + text, or "[nil] " + text for no sender.
void LogObjectLine(const TObject* sender, const std::string& text);
// Appends the five-line exception block for e with the context where.
void LogException(const std::exception& e, const std::string& where);

// Archives the live log into <log>.0.ovz, shifting older archives up (at most seven).
void RotateSessionLog();
