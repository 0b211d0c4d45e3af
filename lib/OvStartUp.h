#pragma once

// The library's start-up sequence (session log, then build information), undone in reverse order
// when the guard goes: the log's end line is the last thing written.
class TLibraryStartUp {
 public:
  TLibraryStartUp();
  ~TLibraryStartUp();
  TLibraryStartUp(const TLibraryStartUp&) = delete;
  TLibraryStartUp& operator=(const TLibraryStartUp&) = delete;
};
