#include "updater/ServiceUpdater.h"

#include "platform/Exception.h"

void RunUpdate(const std::string&, const std::string&) {
  // Download, service control and unpacking are not part of this build yet; saying so keeps a
  // caller from taking the run for an installed update.
  throw Exception("The update itself is not available in this build");
}
