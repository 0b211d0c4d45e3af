#include "platform/WritePlaces.h"

#include <mutex>

#include "platform/Platform.h"

namespace {

std::mutex PlacesMutex;
std::optional<TWritePlaces> ChosenPlaces;

bool Absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// $variable, or $HOME/fallback when it is unset or relative; empty when neither is absolute.
std::string BaseFolder(const TEnvironment& environment, const std::string& variable,
                       const std::string& fallback) {
  const std::string value = environment(variable);
  if (Absolute(value)) return value;
  std::string home = environment("HOME");
  if (!Absolute(home)) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? "" : home) + "/" + fallback;
}

// base/dockrelay/leaf/, or the program folder's leaf when there is no base. The XDG folders are
// a Linux notion: their separator is always "/".
std::string UserPlace(std::string base, const std::string& programFolder, const std::string& leaf) {
  if (base.empty()) return programFolder + leaf + PathDelim;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/dockrelay/" + leaf + "/";
}

TWritePlaces BesideProgram(const std::string& programFolder) {
  const std::string delim(1, PathDelim);
  return {.BesideProgram = true,
          .Logs = programFolder + "logs" + delim,
          .DefaultQueue = programFolder + "localqueue",
          .DrivesFolders = {programFolder + "drives" + delim}};
}

}  // namespace

TWritePlaces ChooseWritePlaces(const std::string& programFolder, bool programFolderWritable,
                               const TEnvironment& environment) {
  TWritePlaces places = BesideProgram(programFolder);
  if (programFolderWritable) return places;
  places.BesideProgram = false;
  places.Logs =
      UserPlace(BaseFolder(environment, "XDG_STATE_HOME", ".local/state"), programFolder, "logs");
  places.DefaultQueue = UserPlace(BaseFolder(environment, "XDG_DATA_HOME", ".local/share"),
                                  programFolder, "localqueue");
  // Named as a setting names it, without the closing separator.
  places.DefaultQueue.pop_back();
  // An administrator's pins beside the program still count; the user's own come after them.
  const std::string config = BaseFolder(environment, "XDG_CONFIG_HOME", ".config");
  if (!config.empty()) places.DrivesFolders.push_back(UserPlace(config, programFolder, "drives"));
  return places;
}

TWritePlaces WritePlacesOf(const std::string& programFolder) {
  {
    std::lock_guard<std::mutex> lock(PlacesMutex);
    if (ChosenPlaces) return *ChosenPlaces;
  }
  return BesideProgram(programFolder);
}

TWritePlaces WritePlaces() {
  const std::string exe = Platform().System ? Platform().System->ExePath() : std::string();
  const size_t delimiter = exe.find_last_of(std::string(1, PathDelim) + DriveDelim);
  return WritePlacesOf(delimiter == std::string::npos ? std::string()
                                                      : exe.substr(0, delimiter + 1));
}

void SetWritePlaces(std::optional<TWritePlaces> places) {
  std::lock_guard<std::mutex> lock(PlacesMutex);
  ChosenPlaces = std::move(places);
}
