/*
 * Checks the command-line parser and the usage text against each other, for both option forms. A
 * parameterized table gives ParseCommand argument lists together with the Windows-forms flag, and
 * the command it must return. The Linux form takes exactly one lower-case "--" option. The Windows
 * form takes "/", "-" or "--" in any case, plus the tray option. Anything else, including a second
 * argument, is Unknown. A second test pulls the option lines out of UsageText for each form and
 * feeds every one back to ParseCommand, so the help cannot name an option the parser refuses.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One row: the arguments, which option form applies, and the command ParseCommand must return.
struct TCommandCase {
  std::vector<std::string> Args;
  bool WindowsForms;
  TCommand Expected;
};

// Names a row in gtest's output by platform and bracketed arguments, so an empty argument shows as
// "[]" rather than vanishing.
void PrintTo(const TCommandCase& c, std::ostream* out) {
  *out << (c.WindowsForms ? "windows:" : "linux:");
  for (const std::string& arg : c.Args) *out << " [" << arg << "]";
}

class CommandLineTest : public testing::TestWithParam<TCommandCase> {};

TEST_P(CommandLineTest, ParsesTheOptionOfThePlatformsForms) {
  EXPECT_EQ(ParseCommand(GetParam().Args, GetParam().WindowsForms), GetParam().Expected);
}

// The values passed as ParseCommand's second argument, so each row reads as its platform.
constexpr bool Linux = false, Windows = true;

// Case counts only under the Linux form: "--Status" is Unknown there, while "/STATUS" and
// "--Version" parse on Windows. "//install" shows that a doubled prefix is not stripped twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(TCommandCase{{}, Linux, TCommand::Run},
                    TCommandCase{{}, Windows, TCommand::Run},
                    TCommandCase{{"--install"}, Linux, TCommand::Install},
                    TCommandCase{{"--uninstall"}, Linux, TCommand::Uninstall},
                    TCommandCase{{"--help"}, Linux, TCommand::Help},
                    TCommandCase{{"--version"}, Linux, TCommand::Version},
                    TCommandCase{{"--status"}, Linux, TCommand::Status},
                    // Linux takes only the double dash, in lower case.
                    TCommandCase{{"/status"}, Linux, TCommand::Unknown},
                    TCommandCase{{"-status"}, Linux, TCommand::Unknown},
                    TCommandCase{{"--Status"}, Linux, TCommand::Unknown},
                    TCommandCase{{"status"}, Linux, TCommand::Unknown},
                    TCommandCase{{"--"}, Linux, TCommand::Unknown},
                    TCommandCase{{""}, Linux, TCommand::Unknown},
                    TCommandCase{{"--bogus"}, Linux, TCommand::Unknown},
                    TCommandCase{{"--stat"}, Linux, TCommand::Unknown},
                    TCommandCase{{"--statusx"}, Linux, TCommand::Unknown},
                    // One option only: anything after it makes the line unknown.
                    TCommandCase{{"--install", "extra"}, Linux, TCommand::Unknown},
                    TCommandCase{{"--help", "--help"}, Linux, TCommand::Unknown},
                    // Windows takes "/", "-" and "--", in any case.
                    TCommandCase{{"/install"}, Windows, TCommand::Install},
                    TCommandCase{{"-INSTALL"}, Windows, TCommand::Install},
                    TCommandCase{{"/Uninstall"}, Windows, TCommand::Uninstall},
                    TCommandCase{{"/help"}, Windows, TCommand::Help},
                    TCommandCase{{"--Version"}, Windows, TCommand::Version},
                    TCommandCase{{"/STATUS"}, Windows, TCommand::Status},
                    TCommandCase{{"/tray"}, Windows, TCommand::Tray},
                    TCommandCase{{"-Tray"}, Windows, TCommand::Tray},
                    TCommandCase{{"--tray"}, Linux, TCommand::Unknown},
                    TCommandCase{{"/"}, Windows, TCommand::Unknown},
                    TCommandCase{{"install"}, Windows, TCommand::Unknown},
                    TCommandCase{{"//install"}, Windows, TCommand::Unknown},
                    TCommandCase{{"/status", "/help"}, Windows, TCommand::Unknown}));

// Usage must begin with the exact first line. Its option lines, two spaces then the prefix, must
// list install, uninstall, tray on Windows only, status, version and help, in that order.
TEST(CommandLineUsageTest, ListsEveryOptionOnItsOwnLineInThePlatformsForm) {
  for (const bool windows : {Linux, Windows}) {
    SCOPED_TRACE(windows ? "windows" : "linux");
    const std::string prefix = windows ? "/" : "--";
    const std::string text = UsageText("dockrelay", windows);
    // rfind with a start position of 0 can only match at the beginning, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind("Usage: dockrelay [option]\n", 0), 0u) << text;
    std::istringstream lines(text);
    std::vector<std::string> options;
    // Takes the word after the two-space indent up to the next space; a line "  --help text" gives
    // "--help". If the line has no later space, find gives npos and substr takes the rest of the
    // line.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("  " + prefix, 0) == 0)
        options.push_back(line.substr(2, line.find(' ', 2) - 2));
    std::vector<std::string> expected{prefix + "install", prefix + "uninstall"};
    if (windows) expected.push_back(prefix + "tray");
    for (const char* name : {"status", "version", "help"}) expected.push_back(prefix + name);
    EXPECT_EQ(options, expected);
    // Every option the usage names is one the parser takes.
    for (const std::string& option : options)
      EXPECT_NE(ParseCommand({option}, windows), TCommand::Unknown) << option;
  }
}

}  // namespace
