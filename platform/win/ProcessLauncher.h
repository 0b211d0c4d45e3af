#pragma once
#include "platform/IProcessLauncher.h"

// Starts a program (or opens a document) with ShellExecute "open", shown normally. A process
// started so is independent of ours: it outlives it and the service.
class TWinProcessLauncher : public IProcessLauncher {
 public:
  void ShellOpen(const std::string& file, const std::string& params) override;
};
