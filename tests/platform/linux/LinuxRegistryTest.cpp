// The files behind the Linux registry, as an administrator writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/linux/Registry.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Thrown.h"

namespace {

using TNames = std::vector<std::string>;

class LinuxRegistry : public testing::Test {
 protected:
  TTempFolder Temp;
  // The local machine and current user hives get separate roots in the temp folder, and only the
  // local machine one is used here.
  TLinuxRegistry Reg{Temp.Path() + "lm", Temp.Path() + "cu"};
  const std::string Policies = Temp.Path() + "lm/Software/Policies/QuillonDockRelay/";

  // The key folder is made before each test so that values can be written as plain files.
  void SetUp() override { std::filesystem::create_directories(Policies); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Policies + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    return Reg.ReadString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay", name);
  }
};

TEST_F(LinuxRegistry, OneFinalLineEndIsNotPartOfTheValue) {
  Write("echoed", "/srv/queue\n");
  Write("printed", "/srv/queue");
  Write("blank", "\n\n");
  EXPECT_EQ(Read("echoed"), "/srv/queue");
  EXPECT_EQ(Read("printed"), "/srv/queue");
  // Only one final line end is dropped, so "\n\n" reads back as "\n".
  EXPECT_EQ(Read("blank"), "\n");
  Reg.WriteString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay", "written", "Lab");
  std::ifstream file(Policies + "written", std::ios::binary);
  // WriteString appends one line end, the same form that echo writes.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "Lab\n");
}

TEST_F(LinuxRegistry, LinksAreFollowedAndDanglingOnesAreNotStrings) {
  Write("shared", "Lab");
  std::filesystem::create_directory(Temp.Path() + "elsewhere");
  std::filesystem::create_symlink(Policies + "shared", Policies + "location");
  std::filesystem::create_directory_symlink(Temp.Path() + "elsewhere", Policies + "db");
  // The dangling link is still listed as a value name, but reading it throws because it is not a
  // string.
  std::filesystem::create_symlink(Temp.Path() + "gone", Policies + "dangling");
  const std::string key = "Software\\Policies\\QuillonDockRelay";
  EXPECT_EQ(Read("location"), "Lab");
  // A link to a folder counts as a subkey, and links to files count as values.
  EXPECT_EQ(Reg.SubKeyNames(THKey::LocalMachine, key), TNames{"db"});
  EXPECT_EQ(Sorted(Reg.ValueNames(THKey::LocalMachine, key)),
            (TNames{"dangling", "location", "shared"}));
  EXPECT_EQ(ThrownMessage<ERegistryException>([&] { Read("dangling"); }),
            "Invalid data type for 'dangling'");
}

TEST_F(LinuxRegistry, AValueOfAnotherTypeIsNotReplaced) {
  // A FIFO at the value's path is not a string value, so WriteString refuses it with
  // ERegistryException instead of replacing it.
  ASSERT_EQ(mkfifo((Policies + "count").c_str(), 0600), 0);
  EXPECT_EQ(ThrownMessage<ERegistryException>([&] {
              Reg.WriteString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay", "count",
                              "1");
            }),
            "Failed to set data for 'count'");
}

}  // namespace
