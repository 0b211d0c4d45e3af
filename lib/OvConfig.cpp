#include "lib/OvConfig.h"

#include "platform/Platform.h"

std::string CompanyName = "Orvane";

namespace {

// The key of a path below the store's base key; an empty path is the base key itself.
std::string StoreKey(const std::string& storeName, const std::string& path) {
  std::string key = "Software\\" + CompanyName + "\\" + storeName;
  return path.empty() ? key : key + "\\" + path;
}

// Reads the values of the key at path, then its subkeys depth first.
void LoadKey(const TOvConfig& config, const std::string& path, TStringList& entries) {
  IRegistry& registry = *Platform().Registry;
  const std::string key = StoreKey(config.Name, path);
  if (!registry.OpenKey(config.RootKey, key, true)) return;
  for (const std::string& name : registry.ValueNames(config.RootKey, key))
    entries.Add(path + "\\" + name + "=" + registry.ReadString(config.RootKey, key, name));
  for (const std::string& sub : registry.SubKeyNames(config.RootKey, key))
    LoadKey(config, path.empty() ? sub : path + "\\" + sub, entries);
}

}  // namespace

TOvConfig::TOvConfig(std::string name) : Name(std::move(name)) {}

std::string TOvConfig::GetValue(const std::string& name) const {
  return Entries.Values(name);
}

void TOvConfig::SetValue(const std::string& name, const std::string& value) {
  Entries.SetValues(name, value);
}

void TOvConfig::SetInteger(const std::string& name, int32_t value) {
  SetValue(name, std::to_string(value));
}

void TOvConfig::Load() {
  Entries.Clear();
  LoadKey(*this, "", Entries);
}

void TOvConfig::Save() {
  IRegistry& registry = *Platform().Registry;
  for (int i = 0; i < Entries.Count(); ++i) {
    const std::string name = Entries.Names(i);
    const size_t sep = name.find_last_of("\\:");
    const std::string valueName = sep == std::string::npos ? name : name.substr(sep + 1);
    // The path part without the separators around it: "\name" lives in the base key itself.
    std::string path = sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (!path.empty() && path.front() == '\\') path.erase(0, 1);
    const std::string key = StoreKey(Name, path);
    // Every entry's key is made, even one without a value name; a key that cannot be made fails
    // the write below.
    registry.OpenKey(RootKey, key, true);
    if (valueName.empty()) continue;
    // The entry's own value: with two entries of one name each keeps what it holds.
    registry.WriteString(RootKey, key, valueName, Entries.ValueFromIndex(i));
  }
}
