// svcupdate: installs a new update of a service program from the update server.
#include <exception>
#include <iostream>
#include <optional>

#include "lib/OvLog.h"
#include "lib/OvStartUp.h"
#include "platform/Exception.h"
#include "platform/Platform.h"
#include "updater/ServiceUpdater.h"
#include "updater/UpdateSignature.h"

namespace {

// The key that packages must be signed with, fixed by the build (checked when it is configured);
// empty: packages are installed unsigned.
constexpr char UpdatePublicKey[] = DOCKRELAY_UPDATE_PUBLIC_KEY;
static_assert(sizeof UpdatePublicKey == 1 || sizeof UpdatePublicKey == 2 * PublicKeyBytes + 1);

std::optional<TPublicKey> UpdateKey() {
  if (UpdatePublicKey[0] == '\0') return std::nullopt;
  const std::optional<TPublicKey> key = ParsePublicKey(UpdatePublicKey);
  if (!key) throw ESignatureError("The built-in update key is no key");
  return key;
}

void WriteBanner() {
  std::cout << "Orvane WebUpdate 1.2\n"
               "Service Update Utility\n"
               "Installs new update without\n"
               "checking file versions.\n"
               "Progress is logged in the logs folder beside this program.\n"
               "------------------------------\n";
}

void WriteUsage() {
  std::cout << '\a' << "Usage:\n"
            << "  svcupdate [appid] [nt-service-name]\n";
}

}  // namespace

int main(int argc, char** argv) {
  // svcupdate carries no version of its own.
  TNativePlatform platform(std::nullopt);
  TLibraryStartUp startUp;

  WriteBanner();
  if (argc != 3) {
    WriteUsage();
    return 1;
  }
  try {
    TWUServiceUpdater updater(argv[1], argv[2], Platform(), UpdateKey());
    updater.Run();
  } catch (const std::exception& e) {
    LogException(e, "");
    std::cout << e.what() << '\n' << ExceptionClassName(e) << '\n';
    return 1;
  }
  return 0;
}
