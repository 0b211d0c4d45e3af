// One table of registry cases run against the build's own registry (in a place of its own) and
// the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Exception.h"
#include "platform/fake/FakeRegistry.h"
#include "tests/platform/ContractBackends.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Thrown.h"

namespace {

// Adapts the fake registry to the contract's backend interface so the case table runs against it
// unchanged; each test makes its own instance and so starts from an empty registry.
class TFakeRegistryBackend : public TRegistryBackend {
 public:
  IRegistry& Registry() override { return FRegistry; }
  // IRegistry only writes strings, so non-string values enter through the fake's own hook.
  void AddNonString(THKey root, const std::string& key, const std::string& name) override {
    FRegistry.WriteNonString(root, key, name);
  }
  // A second, separate fake that starts empty and refuses new keys; it shares nothing with
  // FRegistry.
  std::unique_ptr<IRegistry> Uncreatable() override {
    auto registry = std::make_unique<TFakeRegistry>();
    registry->RefuseCreation(true);
    return registry;
  }
  // The fake follows the Linux backend.
  bool IsFolderTree() const override { return true; }

 private:
  TFakeRegistry FRegistry;
};

// Any name other than NativeBackendName, such as "Fake" from the instantiation below, yields the
// fake.
std::unique_ptr<TRegistryBackend> MakeBackend(const std::string& name) {
  if (name == NativeBackendName) return MakeNativeRegistryBackend();
  return std::make_unique<TFakeRegistryBackend>();
}

using TNames = std::vector<std::string>;

const std::string Key = "Software\\Orvane\\dockrelay";

struct TRegistryCase {
  const char* Name;
  // A plain function pointer, so each case's lambda must capture nothing; the backend is passed
  // for cases that need its extra hooks or IsFolderTree.
  void (*Run)(TRegistryBackend& backend, IRegistry& reg);
};

// Every case runs once per backend, each time on a newly made backend, so no case sees another's
// keys.
const TRegistryCase RegistryCases[] = {
    {"WrittenValuesReadBackExactly",
     [](TRegistryBackend&, IRegistry& reg) {
       // All seven values go to the same name, so each write replaces the last and only one name
       // remains; the list covers the empty string, blanks at both ends and newlines, which must
       // come back byte for byte.
       for (const std::string value :
            {"C:\\Queue", "a=b=c", "R\xC3\xA9 \xC3\xBC", "", " padded ", "two\nlines\n", "\n"}) {
         reg.WriteString(THKey::CurrentUser, Key, "location", value);
         EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, "location"), value);
       }
       EXPECT_EQ(reg.ValueNames(THKey::CurrentUser, Key), TNames{"location"});
     }},
    {"WriteCreatesTheKeyAndItsParents",
     [](TRegistryBackend&, IRegistry& reg) {
       // Writing two levels below keys that do not exist has to create every parent on the way.
       reg.WriteString(THKey::CurrentUser, Key + "\\db", "server", "x");
       EXPECT_TRUE(reg.OpenKey(THKey::CurrentUser, "Software\\Orvane", false));
       EXPECT_EQ(reg.SubKeyNames(THKey::CurrentUser, "Software\\Orvane"), TNames{"dockrelay"});
       EXPECT_EQ(reg.SubKeyNames(THKey::CurrentUser, Key), TNames{"db"});
       // The parents exist only as keys: creating them adds no values.
       EXPECT_TRUE(reg.ValueNames(THKey::CurrentUser, Key).empty());
     }},
    {"EnumerationSeparatesValuesFromSubKeys",
     [](TRegistryBackend&, IRegistry& reg) {
       for (const char* name : {"b", "c", "a"})
         reg.WriteString(THKey::LocalMachine, Key, name, "v");
       reg.WriteString(THKey::LocalMachine, Key + "\\s2", "inner", "v");
       // Opening with create true makes an empty subkey, which must still be listed beside s2.
       EXPECT_TRUE(reg.OpenKey(THKey::LocalMachine, Key + "\\s1", true));
       // Sorted because enumeration order is not part of the shared contract; only the fake's
       // creation order is tested, at the end of the file.
       EXPECT_EQ(Sorted(reg.ValueNames(THKey::LocalMachine, Key)), (TNames{"a", "b", "c"}));
       EXPECT_EQ(Sorted(reg.SubKeyNames(THKey::LocalMachine, Key)), (TNames{"s1", "s2"}));
       EXPECT_EQ(reg.ValueNames(THKey::LocalMachine, Key + "\\s2"), TNames{"inner"});
     }},
    {"MissingKeyIsEmptyUntilCreated",
     [](TRegistryBackend&, IRegistry& reg) {
       // Reads of a missing key return empty results and must not create it, as the repeat of this
       // check after the reads shows.
       EXPECT_FALSE(reg.OpenKey(THKey::LocalMachine, Key, false));
       EXPECT_TRUE(reg.ValueNames(THKey::LocalMachine, Key).empty());
       EXPECT_TRUE(reg.SubKeyNames(THKey::LocalMachine, Key).empty());
       EXPECT_EQ(reg.ReadString(THKey::LocalMachine, Key, "location"), "");
       EXPECT_FALSE(reg.OpenKey(THKey::LocalMachine, Key, false));
       EXPECT_TRUE(reg.OpenKey(THKey::LocalMachine, Key, true));
       EXPECT_TRUE(reg.OpenKey(THKey::LocalMachine, Key, false));
       EXPECT_TRUE(reg.ValueNames(THKey::LocalMachine, Key).empty());
       EXPECT_TRUE(reg.SubKeyNames(THKey::LocalMachine, Key).empty());
     }},
    {"MissingValueOrSubKeyNameReadsEmpty",
     [](TRegistryBackend&, IRegistry& reg) {
       reg.WriteString(THKey::CurrentUser, Key + "\\db", "server", "x");
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, "other"), "");
       // "db" is a subkey of Key, not a value, so reading it as a value gives empty text rather
       // than an error.
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, "db"), "");
     }},
    {"NonStringValueIsListedAndRefused",
     [](TRegistryBackend& backend, IRegistry& reg) {
       reg.WriteString(THKey::LocalMachine, Key, "location", "Lab");
       backend.AddNonString(THKey::LocalMachine, Key, "count");
       EXPECT_EQ(Sorted(reg.ValueNames(THKey::LocalMachine, Key)), (TNames{"count", "location"}));
       EXPECT_TRUE(reg.SubKeyNames(THKey::LocalMachine, Key).empty());
       // A name can be listed yet unreadable: ReadString throws with the name in the message,
       // while the string value beside it stays readable.
       EXPECT_EQ(ThrownMessage<ERegistryException>(
                     [&] { reg.ReadString(THKey::LocalMachine, Key, "count"); }),
                 "Invalid data type for 'count'");
       EXPECT_EQ(reg.ReadString(THKey::LocalMachine, Key, "location"), "Lab");
     }},
    {"KeyPathsIgnoreEmptySegments",
     [](TRegistryBackend&, IRegistry& reg) {
       // Trailing, leading and doubled backslashes are dropped, so "A\\B\\" and "\\A\\\\B" name
       // the same key.
       reg.WriteString(THKey::CurrentUser, "A\\B\\", "v", "1");
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, "\\A\\\\B", "v"), "1");
       // An empty path is the hive's root; only "A" is there because the backend is new.
       EXPECT_EQ(reg.SubKeyNames(THKey::CurrentUser, ""), TNames{"A"});
     }},
    {"HivesAreSeparate",
     [](TRegistryBackend&, IRegistry& reg) {
       reg.WriteString(THKey::CurrentUser, Key, "location", "user");
       EXPECT_FALSE(reg.OpenKey(THKey::LocalMachine, Key, false));
       EXPECT_EQ(reg.ReadString(THKey::LocalMachine, Key, "location"), "");
       reg.WriteString(THKey::LocalMachine, Key, "location", "machine");
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, "location"), "user");
     }},
    {"NamesAFolderCannotHoldAreRefused",
     [](TRegistryBackend& backend, IRegistry& reg) {
       // Only backends whose keys are folders must refuse these names.
       if (!backend.IsFolderTree()) GTEST_SKIP() << "the Windows registry holds these names";
       // A slash, an empty name, "." and ".." are each refused on write and then read as empty.
       for (const std::string name : {"a/b", "", ".", ".."}) {
         EXPECT_EQ(ThrownMessage<ERegistryException>(
                       [&] { reg.WriteString(THKey::CurrentUser, Key, name, "x"); }),
                   "Failed to set data for '" + name + "'");
         EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, name), "");
       }
       // Path segments are checked the same way; the empty root afterwards shows that no failed
       // call left a key such as Software behind.
       EXPECT_FALSE(reg.OpenKey(THKey::CurrentUser, "Software\\..\\x", true));
       EXPECT_FALSE(reg.OpenKey(THKey::CurrentUser, "Software\\a/b", true));
       EXPECT_TRUE(reg.SubKeyNames(THKey::CurrentUser, "").empty());
     }},
    {"KeyAndValueCannotShareAName",
     [](TRegistryBackend& backend, IRegistry& reg) {
       if (!backend.IsFolderTree()) GTEST_SKIP() << "the Windows registry allows it";
       // With a subkey "db" present, a value "db" under Key is refused, and a value "location"
       // likewise blocks a subkey of that name; both existing entries keep their contents.
       reg.WriteString(THKey::CurrentUser, Key + "\\db", "server", "x");
       reg.WriteString(THKey::CurrentUser, Key, "location", "Lab");
       EXPECT_EQ(ThrownMessage<ERegistryException>(
                     [&] { reg.WriteString(THKey::CurrentUser, Key, "db", "x"); }),
                 "Failed to set data for 'db'");
       EXPECT_FALSE(reg.OpenKey(THKey::CurrentUser, Key + "\\location", true));
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key, "location"), "Lab");
       EXPECT_EQ(reg.ReadString(THKey::CurrentUser, Key + "\\db", "server"), "x");
     }},
    {"UncreatableHiveRefusesQuietly",
     [](TRegistryBackend& backend, IRegistry&) {
       // This case ignores the shared registry and works on the backend's uncreatable one, which
       // starts empty.
       std::unique_ptr<IRegistry> reg = backend.Uncreatable();
       // Neither hive lets a key be created, and the refusal is a false return, not an exception.
       EXPECT_FALSE(
           reg->OpenKey(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay", true));
       EXPECT_FALSE(reg->OpenKey(THKey::CurrentUser, Key, true));
       EXPECT_TRUE(reg->ValueNames(THKey::LocalMachine, "Software").empty());
       // Writing needs the key, so here the refusal surfaces as the same exception message a bad
       // name gives.
       EXPECT_EQ(ThrownMessage<ERegistryException>(
                     [&] { reg->WriteString(THKey::CurrentUser, Key, "location", "x"); }),
                 "Failed to set data for 'location'");
     }},
};

// Lets GoogleTest print a parameter by its case name instead of its raw bytes.
void PrintTo(const TRegistryCase& c, std::ostream* out) {
  *out << c.Name;
}

class RegistryContract : public testing::TestWithParam<std::tuple<std::string, TRegistryCase>> {};

// The registry is borrowed from the backend, which lives until the case returns.
TEST_P(RegistryContract, Case) {
  std::unique_ptr<TRegistryBackend> backend = MakeBackend(std::get<0>(GetParam()));
  std::get<1>(GetParam()).Run(*backend, backend->Registry());
}

// Every backend is crossed with every case; the name generator joins them, for example
// "Fake_HivesAreSeparate", so a failure names both.
INSTANTIATE_TEST_SUITE_P(Backends, RegistryContract,
                         testing::Combine(testing::Values(NativeBackendName, "Fake"),
                                          testing::ValuesIn(RegistryCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).Name;
                         });

TEST(FakeRegistry, EnumeratesInCreationOrder) {
  TFakeRegistry reg;
  // Writes z, a, m; rewriting "a" keeps its first place rather than moving it to the end.
  for (const char* name : {"z", "a", "m"}) reg.WriteString(THKey::CurrentUser, Key, name, "v");
  reg.WriteString(THKey::CurrentUser, Key, "a", "again");
  for (const char* sub : {"y", "b"}) reg.OpenKey(THKey::CurrentUser, Key + "\\" + sub, true);
  EXPECT_EQ(reg.ValueNames(THKey::CurrentUser, Key), (TNames{"z", "a", "m"}));
  EXPECT_EQ(reg.SubKeyNames(THKey::CurrentUser, Key), (TNames{"y", "b"}));
}

TEST(FakeRegistry, RefusedCreationStillReachesExistingKeys) {
  TFakeRegistry reg;
  reg.WriteString(THKey::LocalMachine, Key, "location", "Lab");
  // Set after the key exists, so the refusal bears only on keys still to be made.
  reg.RefuseCreation(true);
  // Opening with create true succeeds because nothing has to be created, and writing a value into
  // the existing key is still allowed.
  EXPECT_TRUE(reg.OpenKey(THKey::LocalMachine, Key, true));
  reg.WriteString(THKey::LocalMachine, Key, "location", "Lab2");
  EXPECT_EQ(reg.ReadString(THKey::LocalMachine, Key, "location"), "Lab2");
  EXPECT_FALSE(reg.OpenKey(THKey::LocalMachine, Key + "\\new", true));
}

}  // namespace
