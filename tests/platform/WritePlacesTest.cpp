/*
 * Checks how ChooseWritePlaces picks the folders for logs, the default queue and drive pins from a
 * program folder, a writable flag and an environment lookup. It also checks how the process-wide
 * WritePlaces follows the fake platform's executable path. Each parameter row feeds the chooser a
 * lookup backed by its map and compares all four fields of the result. The second test shows the
 * order of calls that matters: WritePlaces recomputes from the executable until SetWritePlaces
 * fixes a choice, and SetWritePlaces(std::nullopt) makes it follow the executable again.
 */
#include "platform/WritePlaces.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"

namespace {

const std::string Program = NativePath("/opt/dockrelay/");

// One row of the table: Writable is both the input flag and the expected BesideProgram, while
// Logs, Queue and Drives are the expected results, with Drives compared in order.
struct TPlacesCase {
  std::string Name;
  bool Writable;
  std::map<std::string, std::string> Environment;
  std::string Logs, Queue;
  std::vector<std::string> Drives;
};

// Lets gtest name a failing row by its Name instead of dumping the struct's bytes.
void PrintTo(const TPlacesCase& c, std::ostream* out) {
  *out << c.Name;
}

class WritePlacesTest : public testing::TestWithParam<TPlacesCase> {};

TEST_P(WritePlacesTest, ChoosesBesideTheProgramOrTheUsersFolders) {
  const TPlacesCase& c = GetParam();
  // Unset variables come back as an empty string, so to the chooser an unset variable and an empty
  // one look alike.
  const TWritePlaces places = ChooseWritePlaces(Program, c.Writable, [&c](const std::string& name) {
    const auto found = c.Environment.find(name);
    return found == c.Environment.end() ? std::string() : found->second;
  });
  EXPECT_EQ(places.BesideProgram, c.Writable);
  EXPECT_EQ(places.Logs, c.Logs);
  EXPECT_EQ(places.DefaultQueue, c.Queue);
  EXPECT_EQ(places.DrivesFolders, c.Drives);
}

const std::string ProgramLogs = NativePath("/opt/dockrelay/logs/");
const std::string ProgramQueue = NativePath("/opt/dockrelay/localqueue");
const std::string ProgramDrives = NativePath("/opt/dockrelay/drives/");
// HOME has no trailing separator and XDG_DATA_HOME has one, yet the expected paths hold a single
// separator either way: "/srv/data/" gives "/srv/data/dockrelay/localqueue".
const std::map<std::string, std::string> AllXdg = {{"HOME", "/home/ana"},
                                                   {"XDG_STATE_HOME", "/var/st"},
                                                   {"XDG_DATA_HOME", "/srv/data/"},
                                                   {"XDG_CONFIG_HOME", "/etc/u"}};

// In every read-only row the drive folders start with the one beside the program and add the
// user's only when a user folder can be found. RootHome traces the join at the root: HOME "/" plus
// ".local/state" gives "/.local/state/dockrelay/logs/", with no doubled separator. In the last row
// only the queue has an absolute XDG value, so the queue alone moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, WritePlacesTest,
    testing::Values(
        // A writable folder keeps everything beside the program, whatever XDG says.
        TPlacesCase{"WritableIgnoresXdg", true, AllXdg, ProgramLogs, ProgramQueue, {ProgramDrives}},
        TPlacesCase{"ReadOnlyUsesXdgValues",
                    false,
                    AllXdg,
                    "/var/st/dockrelay/logs/",
                    "/srv/data/dockrelay/localqueue",
                    {ProgramDrives, "/etc/u/dockrelay/drives/"}},
        TPlacesCase{"ReadOnlyWithoutXdgUsesHomeDefaults",
                    false,
                    {{"HOME", "/home/ana/"}},
                    "/home/ana/.local/state/dockrelay/logs/",
                    "/home/ana/.local/share/dockrelay/localqueue",
                    {ProgramDrives, "/home/ana/.config/dockrelay/drives/"}},
        // Relative values are to be ignored: the defaults under HOME apply.
        TPlacesCase{"RelativeXdgValuesAreIgnored",
                    false,
                    {{"HOME", "/home/ana"},
                     {"XDG_STATE_HOME", "state"},
                     {"XDG_DATA_HOME", "./data"},
                     {"XDG_CONFIG_HOME", "~/.config"}},
                    "/home/ana/.local/state/dockrelay/logs/",
                    "/home/ana/.local/share/dockrelay/localqueue",
                    {ProgramDrives, "/home/ana/.config/dockrelay/drives/"}},
        TPlacesCase{"RootHome",
                    false,
                    {{"HOME", "/"}},
                    "/.local/state/dockrelay/logs/",
                    "/.local/share/dockrelay/localqueue",
                    {ProgramDrives, "/.config/dockrelay/drives/"}},
        // With neither an absolute XDG value nor an absolute HOME there is no user folder: what
        // has none stays beside the program (and fails there as it always did).
        TPlacesCase{"NoHomeKeepsUnplacedBesideTheProgram",
                    false,
                    {{"HOME", "relative"}, {"XDG_DATA_HOME", "/d"}},
                    ProgramLogs,
                    "/d/dockrelay/localqueue",
                    {ProgramDrives}}),
    [](const testing::TestParamInfo<TPlacesCase>& info) { return info.param.Name; });

TEST(WritePlacesProcessTest, FollowsTheProgramUntilSetAndAfterReset) {
  TFakePlatform p;
  p.System.Facts.ExePath = NativePath("/srv/one/dockrelay");
  // The executable "/srv/one/dockrelay" yields "/srv/one/logs/": the executable's folder plus
  // "logs/".
  EXPECT_EQ(WritePlaces().Logs, NativePath("/srv/one/logs/"));
  p.System.Facts.ExePath = NativePath("/srv/two/dockrelay");
  EXPECT_EQ(WritePlaces().DefaultQueue, NativePath("/srv/two/localqueue"));

  TWritePlaces chosen{.BesideProgram = false,
                      .Logs = NativePath("/home/u/state/logs/"),
                      .DefaultQueue = NativePath("/home/u/queue"),
                      .DrivesFolders = {}};
  // From here WritePlaces returns the chosen value as given, BesideProgram false included,
  // whatever the executable path says.
  SetWritePlaces(chosen);
  EXPECT_EQ(WritePlaces().Logs, NativePath("/home/u/state/logs/"));
  EXPECT_FALSE(WritePlaces().BesideProgram);
  SetWritePlaces(std::nullopt);
  // After the reset the executable path set last, under /srv/two, applies again.
  EXPECT_EQ(WritePlaces().Logs, NativePath("/srv/two/logs/"));
}

}  // namespace
