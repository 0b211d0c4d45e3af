/*
 * Exercises TOvConfig, which holds "name=value" lines in Entries and moves them to and from the
 * fake registry under Software\<CompanyName>\<Name> of RootKey. Load clears the list and reads
 * each key's values before its subkeys, naming root values "\name" and others "sub\name"; Save
 * splits each line back into key path, value name and data. The setters and GetValue match names
 * without regard to case. The fixture restores the global CompanyName, which one test changes.
 */
#include "lib/OvConfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/fake/FakePlatform.h"

namespace {

using TLines = std::vector<std::string>;

class OvConfigTest : public testing::Test {
 protected:
  TFakePlatform Fake;
  // Captured when the fixture is built, before a test body can change it.
  std::string FSavedCompany = CompanyName;

  void TearDown() override { CompanyName = FSavedCompany; }

  // A string value under the current user's Software\Orvane\DockRelay + sub.
  void Put(const std::string& sub, const std::string& name, const std::string& data) {
    Fake.Registry.WriteString(THKey::CurrentUser, Key(sub), name, data);
  }
  // Hard-codes Orvane, so callers assume CompanyName still holds its default; an empty sub gives
  // the base key with no trailing backslash.
  static std::string Key(const std::string& sub) {
    return "Software\\Orvane\\DockRelay" + (sub.empty() ? "" : "\\" + sub);
  }
  std::string Get(const std::string& sub, const std::string& name) {
    return Fake.Registry.ReadString(THKey::CurrentUser, Key(sub), name);
  }
};

TEST_F(OvConfigTest, CreateSetsTheDefaultsAndReadsNothing) {
  // Written before construction to show that the constructor reads nothing from the registry.
  Put("", "localqueue", "/q");
  TOvConfig config("DockRelay");
  EXPECT_EQ(config.Name, "DockRelay");
  EXPECT_EQ(config.RootKey, THKey::CurrentUser);
  EXPECT_EQ(config.Entries.Count(), 0);
  EXPECT_EQ(CompanyName, "Orvane");
}

// Before is installed as Entries directly, Change runs on the config, and the lines must then
// equal After.
struct TSetCase {
  const char* What;
  TLines Before;
  std::function<void(TOvConfig&)> Change;
  TLines After;
};

TEST_F(OvConfigTest, SettersReplaceInPlaceAppendAndRemove) {
  // Names match regardless of case, but only the first match is touched; a replaced line keeps its
  // position and takes the name as passed; a new name goes to the end; an empty value removes the
  // entry and adds nothing; integers are written as plain decimal, down to INT32_MIN.
  const TSetCase cases[] = {
      {"empty value, absent name",
       {"a=1"},
       [](TOvConfig& c) { c.SetValue("location", ""); },
       {"a=1"}},
      {"empty value removes",
       {"a=1", "location=y", "b=2"},
       [](TOvConfig& c) { c.SetValue("LOCATION", ""); },
       {"a=1", "b=2"}},
      {"in place, name as passed",
       {"a=1", "location=y", "b=2"},
       [](TOvConfig& c) { c.SetValue("Location", "x"); },
       {"a=1", "Location=x", "b=2"}},
      {"first of two", {"k=1", "K=2"}, [](TOvConfig& c) { c.SetValue("k", "3"); }, {"k=3", "K=2"}},
      {"new name appended",
       {"a=1"},
       [](TOvConfig& c) { c.SetValue("new", "v"); },
       {"a=1", "new=v"}},
      {"value with =", {}, [](TOvConfig& c) { c.SetValue("a", "b=c"); }, {"a=b=c"}},
      {"negative", {}, [](TOvConfig& c) { c.SetInteger("offset", -5); }, {"offset=-5"}},
      {"zero is a value", {}, [](TOvConfig& c) { c.SetInteger("n", 0); }, {"n=0"}},
      {"limits",
       {},
       [](TOvConfig& c) {
         c.SetInteger("min", INT32_MIN);
         c.SetInteger("max", INT32_MAX);
       },
       {"min=-2147483648", "max=2147483647"}},
  };
  for (const TSetCase& c : cases) {
    TOvConfig config("DockRelay");
    config.Entries.Lines = c.Before;
    c.Change(config);
    EXPECT_EQ(config.Entries.Lines, c.After) << c.What;
  }
}

TEST_F(OvConfigTest, GetValueFindsTheFirstEntryIgnoringCase) {
  TOvConfig config("DockRelay");
  // The name must match whole: "\LocalQueue" is stored with its backslash, so "localqueue" yields
  // "", as a missing name does.
  config.SetValue("a", "b=c");
  config.Entries.Add("A=second");
  config.SetValue("\\LocalQueue", "/q");
  EXPECT_EQ(config.GetValue("A"), "b=c");
  EXPECT_EQ(config.GetValue("\\localqueue"), "/q");
  EXPECT_EQ(config.GetValue("localqueue"), "");
  EXPECT_EQ(config.GetValue("missing"), "");
}

struct TValue {
  std::string Sub, Name, Data;
};

TEST_F(OvConfigTest, LoadReadsValuesThenSubkeysDepthFirst) {
  // Within a key, values keep their written order (v1 then v2) and come before any subkey, so a2
  // precedes a\b\b1 even though it was written later. A key holding only a subkey adds no line, an
  // empty value still gives "\v2=", and an empty registry gives nothing.
  const struct {
    std::vector<TValue> Registry;
    TLines Entries;
  } cases[] = {
      {{{"", "localqueue", "C:\\Queue"}, {"db", "server", "x"}},
       {"\\localqueue=C:\\Queue", "db\\server=x"}},
      {{{"a", "a1", "1"},
        {"a\\b", "b1", "2"},
        {"c", "c1", "3"},
        {"", "v1", "4"},
        {"a", "a2", "x=y"},
        {"", "v2", ""}},
       {"\\v1=4", "\\v2=", "a\\a1=1", "a\\a2=x=y", "a\\b\\b1=2", "c\\c1=3"}},
      {{{"empty\\deeper", "d", "5"}}, {"empty\\deeper\\d=5"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Load must see what was written to fresh, so each case starts from its own empty registry.
    TFakePlatform fresh;
    for (const TValue& v : c.Registry)
      fresh.Registry.WriteString(THKey::CurrentUser, Key(v.Sub), v.Name, v.Data);
    TOvConfig config("DockRelay");
    // This line must be gone after Load, which does not merge with earlier entries.
    config.Entries.Add("stale=1");
    config.Load();
    EXPECT_EQ(config.Entries.Lines, c.Entries);
  }
}

TEST_F(OvConfigTest, LoadCreatesAMissingKeyAndLeavesTheStoreEmpty) {
  TOvConfig config("Fresh");
  config.Entries.Add("stale=1");
  config.Load();
  EXPECT_EQ(config.Entries.Count(), 0);
  EXPECT_TRUE(Fake.Registry.OpenKey(THKey::CurrentUser, "Software\\Orvane\\Fresh", false));
}

TEST_F(OvConfigTest, LoadOfAKeyThatCannotBeCreatedGivesNoEntriesAndNoError) {
  // With creation refused under LocalMachine, Load must leave an empty list and raise nothing.
  Fake.Registry.RefuseCreation(true);
  TOvConfig config("Fresh");
  config.RootKey = THKey::LocalMachine;
  EXPECT_NO_THROW(config.Load());
  EXPECT_EQ(config.Entries.Count(), 0);
}

TEST_F(OvConfigTest, LoadStopsAtAValueThatIsNotAStringKeepingWhatWasRead) {
  // Reading stops at the non-string value. With "count" in the root only "\first=1" is kept, since
  // subkeys come later; with it in db the root is read fully, then db's server, but never later.
  const struct {
    std::string Sub;
    TLines Kept;
  } cases[] = {{"", {"\\first=1"}}, {"db", {"\\first=1", "\\third=3", "db\\server=x"}}};
  for (const auto& c : cases) {
    TFakePlatform fresh;
    auto put = [&](const std::string& sub, const std::string& name, const std::string& data) {
      fresh.Registry.WriteString(THKey::CurrentUser, Key(sub), name, data);
    };
    put("", "first", "1");
    put("db", "server", "x");
    fresh.Registry.WriteNonString(THKey::CurrentUser, Key(c.Sub), "count");
    put("", "third", "3");
    put("db", "later", "y");
    TOvConfig config("DockRelay");
    try {
      config.Load();
      ADD_FAILURE() << "no error for " << c.Sub;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), "Invalid data type for 'count'");
    }
    EXPECT_EQ(config.Entries.Lines, c.Kept) << c.Sub;
  }
}

TEST_F(OvConfigTest, KeysFollowCompanyNameAndRootKey) {
  // The LocalMachine value must load while the same-named user value stays untouched, which shows
  // that both CompanyName and RootKey choose the key.
  Fake.Registry.WriteString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay", "location",
                            "LX");
  Put("", "location", "user");
  CompanyName = "Policies";
  TOvConfig config("QuillonDockRelay");
  config.RootKey = THKey::LocalMachine;
  config.Load();
  EXPECT_EQ(config.Entries.Lines, TLines{"\\location=LX"});
  config.SetValue("\\uploaderoutbox", "/out");
  config.Save();
  EXPECT_EQ(Fake.Registry.ReadString(THKey::LocalMachine, "Software\\Policies\\QuillonDockRelay",
                                     "uploaderoutbox"),
            "/out");
  EXPECT_EQ(Get("", "location"), "user");
}

TEST_F(OvConfigTest, SaveWritesEveryEntryUnderItsKeyPath) {
  TOvConfig config("DockRelay");
  // A leading backslash, or no backslash at all, puts the value in the root key. A colon also ends
  // the key part, so "drive:name" lands as "name" under "drive:". Data is everything after the
  // first "=". An empty value name writes nothing, yet "made" is still created.
  config.Entries.Lines = {"\\localqueue=C:\\Queue",
                          "db\\server=x",
                          "db\\sub\\deep=a=b",
                          "plain=z",
                          "drive:name=w",
                          "\\=skipped",
                          "made\\=skipped",
                          "\\x=first",
                          "\\X=second"};
  config.Save();
  EXPECT_EQ(Get("", "localqueue"), "C:\\Queue");
  EXPECT_EQ(Get("", "plain"), "z");
  EXPECT_EQ(Get("db", "server"), "x");
  EXPECT_EQ(Get("db\\sub", "deep"), "a=b");
  EXPECT_EQ(Get("drive:", "name"), "w");
  // Each entry keeps its own value, also where two names differ only in case.
  EXPECT_EQ(Get("", "x"), "first");
  EXPECT_EQ(Get("", "X"), "second");
  EXPECT_EQ(Fake.Registry.ValueNames(THKey::CurrentUser, Key("")),
            (TLines{"localqueue", "plain", "x", "X"}));
  EXPECT_TRUE(Fake.Registry.OpenKey(THKey::CurrentUser, Key("made"), false));
  EXPECT_EQ(Fake.Registry.ValueNames(THKey::CurrentUser, Key("made")), TLines{});

  TOvConfig reloaded("DockRelay");
  reloaded.Load();
  EXPECT_EQ(reloaded.Entries.Lines,
            (TLines{"\\localqueue=C:\\Queue", "\\plain=z", "\\x=first", "\\X=second",
                    "db\\server=x", "db\\sub\\deep=a=b", "drive:\\name=w"}));
}

TEST_F(OvConfigTest, SaveStopsAtAValueItCannotWrite) {
  const struct {
    std::string Failing, Message;
  } cases[] = {{"sub\\k=v", "Failed to set data for 'k'"},
               {"\\bad/name=v", "Failed to set data for 'bad/name'"}};
  for (const auto& c : cases) {
    TFakePlatform fresh;
    // The root key is made before creation is refused, so that "\a=1" can be written.
    fresh.Registry.OpenKey(THKey::CurrentUser, Key(""), true);
    fresh.Registry.RefuseCreation(true);
    TOvConfig config("DockRelay");
    config.Entries.Lines = {"\\a=1", c.Failing, "\\c=3"};
    try {
      config.Save();
      ADD_FAILURE() << "no error for " << c.Failing;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Save stops at the failing entry, so "\c=3" is never written.
    EXPECT_EQ(fresh.Registry.ValueNames(THKey::CurrentUser, Key("")), TLines{"a"});
  }
}

}  // namespace
