// What only the Windows registry shows: value types, stored text, names a folder could not hold.
#include "platform/win/Registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"
#include "tests/platform/win/TestKeys.h"

namespace {

const std::string Key = "Software\\Policies\\QuillonDockRelay";

class WinRegistry : public testing::Test {
 protected:
  // Keys must be declared before Reg, because members are initialised in declaration order and Reg
  // is built from the handles Keys holds.
  TTestKeys Keys;
  TWinRegistry Reg{Keys.LocalMachine(), Keys.CurrentUser()};

  // A failed ASSERT here only returns from this helper; the calling test carries on.
  void SetRaw(const std::string& name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueA(Keys.LocalMachine(), Key.c_str(), name.c_str(), type, data, size),
              ERROR_SUCCESS);
  }
  std::string Read(const std::string& name) {
    return Reg.ReadString(THKey::LocalMachine, Key, name);
  }
  // The message of the ERegistryException that reading name throws; empty when it throws none.
  std::string ReadError(const std::string& name) {
    try {
      // The value read is thrown away; only whether the read throws matters.
      Read(name);
    } catch (const ERegistryException& e) {
      return e.Message();
    }
    return {};
  }
};

TEST_F(WinRegistry, ExpandableStringsReadAsTheyAreStored) {
  const char text[] = "%SystemDrive%\\Queue";
  // sizeof text includes the terminating nul, so the stored size counts it.
  SetRaw("localqueue", REG_EXPAND_SZ, text, sizeof text);
  EXPECT_EQ(Read("localqueue"), "%SystemDrive%\\Queue");
}

TEST_F(WinRegistry, ValuesOfOtherTypesAreListedAndRefused) {
  const DWORD number = 7;
  // The explicit nul plus the literal's own nul give the double nul that ends a REG_MULTI_SZ list,
  // so sizeof list is 5.
  const char list[] = "a\0b\0";
  const char bytes[] = {1, 2, 3};
  SetRaw("count", REG_DWORD, &number, sizeof number);
  SetRaw("paths", REG_MULTI_SZ, list, sizeof list);
  SetRaw("blob", REG_BINARY, bytes, sizeof bytes);
  EXPECT_EQ(Reg.ValueNames(THKey::LocalMachine, Key).size(), 3u);
  for (const std::string name : {"count", "paths", "blob"})
    EXPECT_EQ(ReadError(name), "Invalid data type for '" + name + "'");
}

TEST_F(WinRegistry, StoredTextEndsAtItsFirstNulOrItsEnd) {
  // "Lab" is stored with size 3 and no terminator. "Lab\0Old" is stored with size 8, both nuls
  // included. Each reads back as "Lab": reading stops at the first nul or at the stored size,
  // whichever comes first.
  SetRaw("unterminated", REG_SZ, "Lab", 3);
  SetRaw("two", REG_SZ, "Lab\0Old", 8);
  SetRaw("empty", REG_SZ, "", 0);
  EXPECT_EQ(Read("unterminated"), "Lab");
  EXPECT_EQ(Read("two"), "Lab");
  EXPECT_EQ(Read("empty"), "");
  // A 5000-character value checks that a text far longer than the short ones above comes back
  // whole.
  const std::string longText(5000, 'q');
  Reg.WriteString(THKey::LocalMachine, Key, "long", longText);
  EXPECT_EQ(Read("long"), longText);
}

TEST_F(WinRegistry, Windows1252TextIsStoredAsItsCharacters) {
  Reg.WriteString(THKey::LocalMachine, Key, "location",
                  "R\xE9"
                  "ception");
  wchar_t stored[32] = {};
  DWORD size = sizeof stored;
  // The value is read back with the wide API, so the check is on the stored UTF-16 characters
  // rather than on the bytes that were written.
  ASSERT_EQ(RegGetValueW(Keys.LocalMachine(), L"Software\\Policies\\QuillonDockRelay", L"location",
                         RRF_RT_REG_SZ, nullptr, stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(stored), L"R\u00E9ception");
  EXPECT_EQ(Read("location"),
            "R\xE9"
            "ception");
}

TEST_F(WinRegistry, NamesAFolderTreeCannotHoldAreOrdinaryHere) {
  // A slash and the dot names are plain value names in the registry, with no path meaning.
  for (const std::string name : {"a/b", ".", ".."}) {
    Reg.WriteString(THKey::CurrentUser, Key, name, "v" + name);
    EXPECT_EQ(Reg.ReadString(THKey::CurrentUser, Key, name), "v" + name);
  }
  // A subkey named db and a value named db sit under the same key without clashing.
  Reg.WriteString(THKey::CurrentUser, Key + "\\db", "server", "x");
  Reg.WriteString(THKey::CurrentUser, Key, "db", "value beside the key");
  EXPECT_EQ(Reg.ReadString(THKey::CurrentUser, Key, "db"), "value beside the key");
  EXPECT_EQ(Reg.ReadString(THKey::CurrentUser, Key + "\\db", "server"), "x");
}

}  // namespace
