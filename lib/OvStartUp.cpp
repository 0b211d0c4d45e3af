/*
 * Opens the session log, then build information; the destructor undoes both in reverse.
 */
#include "lib/OvStartUp.h"

#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"

TLibraryStartUp::TLibraryStartUp() {
  SessionLogBegin();
  BuildInfoStartUp();
}

TLibraryStartUp::~TLibraryStartUp() {
  BuildInfoShutDown();
  SessionLogEnd();
}
