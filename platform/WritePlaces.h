#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the program keeps what it writes. Beside itself when its folder can be written (a build
// folder, a copy in a home folder, Windows); otherwise (an installed package, whose folder the
// user cannot write) in the user's own folders of the XDG base directory rules.
struct TWritePlaces {
  // False for an installed program: its updates come from the package manager, not svcupdate.
  bool BesideProgram = true;
  // The session log and the error reports; ends in the separator.
  std::string Logs;
  // The local queue when the settings name none; named as a setting would name it, without the
  // closing separator.
  std::string DefaultQueue;
  // The folders of pinned drive letters, read in this order; each ends in the separator.
  std::vector<std::string> DrivesFolders;
};

// The value of an environment variable, empty when it is not set.
using TEnvironment = std::function<std::string(const std::string& name)>;

// The places for a program in programFolder (ending in the separator). A relative XDG value is
// ignored as the XDG rules say, and its default under HOME used; without an absolute HOME either,
// that place stays beside the program.
TWritePlaces ChooseWritePlaces(const std::string& programFolder, bool programFolderWritable,
                               const TEnvironment& environment);

// Whether this process may create files in an existing folder, asked of the system without
// writing anything. The native backend answers it.
bool CanWriteFolder(const std::string& folder);

// The places of this process: those set by SetWritePlaces, or, until then (and after it is reset
// with nullopt), beside the program in programFolder (ending in the separator) ...
TWritePlaces WritePlacesOf(const std::string& programFolder);
// ... or beside the program of Platform().
TWritePlaces WritePlaces();
void SetWritePlaces(std::optional<TWritePlaces> places);
