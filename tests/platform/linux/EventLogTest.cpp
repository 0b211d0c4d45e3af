// The syslog event log, seen where a syslog daemon would see it: host_probe writes through the
// real TSyslogEventLog with /dev/log bound to a socket of the test (in a mount namespace of the
// probe's own).
#include <gtest/gtest.h>

#include <regex>

#include "tests/platform/linux/ProbeProcess.h"

namespace {

using namespace hosttest;

TEST(SyslogEventLogTest, WritesErrorsAndWarningsUnderTheServiceName) {
  TTempDir dir;
  TDatagramSocket log(dir.Path() / "log");
  TProbe probe(HOST_PROBE,
               {"E:FinalSend: ERROR EFileMoverError: Cannot move", "W:ERRO: 100%s of %d"},
               {{"PROBE_DEV_LOG", log.Path().string()}});
  const std::string first = probe.NextLine().value_or("");
  if (first != "own-mounts") GTEST_SKIP() << "no mount namespace of its own: " << first;
  ASSERT_EQ(probe.Wait(), 0);

  // Facility user (8) plus the severity: error 3, warning 4. The text goes out as it is, never
  // as a format.
  const std::string stamp = R"([A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d)";
  const std::regex error("<11>" + stamp + R"( QuillonDockRelay\[\d+\]: )" +
                         "FinalSend: ERROR EFileMoverError: Cannot move");
  const std::regex warning("<12>" + stamp + R"( QuillonDockRelay\[\d+\]: )" + "ERRO: 100%s of %d");
  const std::string firstEntry = log.Next().value_or("");
  const std::string secondEntry = log.Next().value_or("");
  EXPECT_TRUE(std::regex_match(firstEntry, error)) << firstEntry;
  EXPECT_TRUE(std::regex_match(secondEntry, warning)) << secondEntry;
}

}  // namespace
