/*
 * Assembles a plain-text report of the installation, one fact per line, by reading only. It finds
 * the program folder and its write places from the executable's path and loads settings as the
 * service does: group policy first, then the .config file. It then uses those settings to find the
 * queue and outbox, counts the waiting recordings with a file mover, lists the detected recorders
 * and asks for the service state. It ends with the last lines of the session log, and failures to
 * read policy, settings, recorders or the log become report lines.
 */
#include "service/StatusReport.h"

#include <exception>
#include <vector>

#include "common/fileMover.h"
#include "common/recorderDetect.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "platform/Exception.h"
#include "platform/WritePlaces.h"
#include "service/SvcMain.h"
#include "service/globalUtils.h"

namespace {

constexpr size_t LogLinesShown = 10;

// Password and adoconnection values show only whether they are set: an empty one stays empty, and
// any other reads "(hidden)".
std::string ShownValue(const std::string& name, const std::string& value) {
  // The decoded connection text may carry a password as well.
  if (name == "password" || name == "adoconnection") return value.empty() ? "" : "(hidden)";
  return value;
}

// Any value without a case here gets the long unknown text.
std::string ServiceState(uint8_t state) {
  switch (state) {
    case ServiceStopped:
      return "stopped";
    case ServiceStartPending:
      return "starting";
    case ServiceStopPending:
      return "stopping";
    case ServiceRunning:
      return "running";
    case 5:
      return "continuing";
    case 6:
      return "pausing";
    case 7:
      return "paused";
    default:
      return "unknown (not installed, or the service manager cannot be asked)";
  }
}

// The last count lines of a log whose lines end in CR LF.
std::vector<std::string> LastLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  // Splits at LF and drops a CR before it. A final line end adds no empty line, because start then
  // reaches the size: "a\r\nb\r\n" gives "a" and "b".
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  // Keeps only the last count lines: with 12 lines and a count of 10, the first 2 are dropped.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

}  // namespace

std::string StatusReport(const TPlatform& platform, const std::string& version) {
  IFileSystem& files = *platform.Files;
  const std::string exe = platform.System->ExePath();
  const std::string folder = ExtractFilePath(exe);
  const TWritePlaces places = WritePlacesOf(folder);
  std::string report = "DockRelay " + version + " at " + exe + "\n";
  report += "Program folder: " + folder +
            (places.BesideProgram ? " (writable: logs and queue beside the program)\n"
                                  : " (installed: logs and queue in the user's folders)\n");

  TDalwenConfig config("QUILLONCONFIG");
  std::string source;
  try {
    config.LoadFromPolicies(DockRelayServiceName);
    // Policy counts as the source only when it yields at least one entry; otherwise the file is
    // tried.
    if (config.Entries.Count() > 0) source = "group policy";
  } catch (const std::exception& e) {
    report += std::string("Group policy cannot be read: ") + e.what() + "\n";
  }
  if (source.empty()) {
    const std::string file = exe + ".config";
    try {
      config.LoadDefaultConfigFile();
      // The source names the file only when it exists; otherwise it is reported as none.
      source =
          files.FileExists(file) ? "file " + file : "none (no group policy, no file " + file + ")";
    } catch (const std::exception& e) {
      source = "file " + file + ", which cannot be read: " + e.what();
    }
  }
  report += "Settings: " + source + "\n";
  for (int i = 0; i < config.Entries.Count(); ++i) {
    const std::string name = config.Entries.Names(i);
    if (name == "db") continue;
    report += "  " + name + " = " + ShownValue(name, config.Entries.ValueFromIndex(i)) + "\n";
  }

  const std::string queueSetting = config.GetValue("localqueue");
  // This is the same default as the service uses: the write places' queue when localqueue is
  // unset.
  const std::string queue =
      NormalizeFolder(queueSetting.empty() ? places.DefaultQueue : queueSetting);
  if (files.DirectoryExists(queue)) {
    TfileMover mover(files, *platform.System);
    TStringList found;
    ListFolderFiles(files, queue + "*.*", found);
    int waiting = 0;
    // Only files that the mover takes as candidates count as waiting recordings.
    for (const std::string& path : found.Lines) waiting += mover.IsCandidate(path) ? 1 : 0;
    report += "Local queue: " + queue + " (" + std::to_string(waiting) + " recording(s) waiting)\n";
  } else {
    report += "Local queue: " + queue + " (not made yet)\n";
  }

  const std::string outboxSetting = config.GetValue("uploaderoutbox");
  if (outboxSetting.empty()) {
    report += "Outbox: not set\n";
  } else {
    const std::string outbox = NormalizeFolder(outboxSetting);
    report += "Outbox: " + outbox +
              (!files.DirectoryExists(outbox) ? " (missing)\n"
               : CanWriteFolder(outbox)       ? " (writable)\n"
                                              : " (cannot be written)\n");
  }

  try {
    // Detection reads the signature file beside the program, and any failure becomes a report line
    // instead of ending the report.
    const TRecorderDetect detector(files, *platform.Drives, folder + "recorders.sign");
    report += "Recorders present: " + std::to_string(detector.Recorders.Count()) + "\n";
    for (int i = 0; i < detector.Recorders.Count(); ++i) {
      const std::string letter = detector.Recorders.Names(i);
      // An empty drive letter leaves the root empty instead of indexing into the string.
      const std::string root = letter.empty() ? "" : platform.Drives->DriveRoot(letter[0]);
      report += "  " + letter + ": " + detector.Recorders.ValueFromIndex(i) + " at " + root + "\n";
    }
  } catch (const std::exception& e) {
    report += std::string("Recorders: cannot be detected: ") + e.what() + "\n";
  }

  // Without a service control, the state is worded as for ServiceStateUnreadable.
  report += "Service " + std::string(DockRelayServiceName) + ": " +
            (platform.ServiceControl
                 ? ServiceState(platform.ServiceControl->GetServiceState(DockRelayServiceName))
                 : ServiceState(ServiceStateUnreadable)) +
            "\n";

  const std::string log = SessionLogPath();
  std::string text;
  try {
    if (files.FileExists(log)) text = files.ReadFile(log);
  } catch (const std::exception& e) {
    report += "Log: " + log + " cannot be read: " + e.what() + "\n";
    // A log that cannot be read ends the report here, without any of its lines.
    return report;
  }
  if (!files.FileExists(log)) {
    report += "Log: " + log + " (none yet)\n";
    return report;
  }
  report += "Log: " + log + ", last lines:\n";
  // Shows at most LogLinesShown (10) lines, each indented by two spaces.
  for (const std::string& line : LastLines(text, LogLinesShown)) report += "  " + line + "\n";
  return report;
}
