#pragma once
#include <memory>
#include <string>

#include "lib/OvConfig.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/IFileSystem.h"
#include "platform/ISystemInfo.h"

// The configuration file cannot be loaded.
OV_DECLARE_EXCEPTION(EDalwenConfigException, Exception);

// The site settings of the service: group policy, or the XML file beside the program.
class TDalwenConfig : public TOvConfig {
 public:
  using TOvConfig::TOvConfig;
  // Empties the store and fills it from HKLM\Software\Policies\<name>; top-level names lose their
  // leading backslash. A non-string value throws ERegistryException.
  void LoadFromPolicies(const std::string& name);
  // Empties the store and fills it from the XML file at path (nothing when it is missing). Throws
  // EDalwenConfigException when the file cannot be read or parsed.
  void LoadFromConfigFile(const std::string& path);
  // LoadFromConfigFile of the program path + ".config" when that file exists.
  void LoadDefaultConfigFile();
};

// The process-wide site configuration, replaced by every InitSiteConfig.
extern std::unique_ptr<TDalwenConfig> SiteConfig;
// When the program started; written to the heartbeat.
extern TDateTime AppStartTime;

// A new SiteConfig from the configuration file, published into BuildInfo as "config-" entries
// (never the password). Throws EDalwenConfigException.
void InitSiteConfig();
// Base64 text of a zlib stream to its plain text; "ERR:" + class + ":" + message when it fails.
std::string DecodePackedValue(const std::string& text);
// Writes <AppId>_pc_<computer>.hbeat into folder of files, describing the computer of system;
// skipped while folder is empty (no outbox). Failures are swallowed.
void WriteHeartbeat(IFileSystem& files, ISystemInfo& system, const std::string& folder);
