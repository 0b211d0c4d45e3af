#pragma once
#include <cstdint>
#include <string>

#include "OvStrings.h"
#include "platform/IRegistry.h"

// The company segment of every configuration key: "Orvane" while the library runs.
extern std::string CompanyName;

// An ordered name=value store that fills itself from a registry tree and writes itself back.
class TOvConfig {
 public:
  explicit TOvConfig(std::string name);
  virtual ~TOvConfig() = default;

  std::string Name;
  TStringList Entries;
  THKey RootKey = THKey::CurrentUser;

  std::string GetValue(const std::string& name) const;
  // Sets in place, appends when absent, removes the entry when value is empty.
  void SetValue(const std::string& name, const std::string& value);
  void SetInteger(const std::string& name, int32_t value);
  // Replaces Entries with the tree under Software\<CompanyName>\<Name>. A key that cannot be
  // opened gives no entries; a non-string value throws ERegistryException, keeping what was read.
  virtual void Load();
  // Writes every entry back as a string value; throws ERegistryException on failure.
  virtual void Save();
};
