#include "common/fileMover.h"

#include <exception>
#include <optional>
#include <utility>

#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvStrings.h"
#include "lib/OvWorkstation.h"

namespace {
const char* const TemporaryPrefix = "~dr";
const char* const TemporarySuffix = ".part";
const char* const Placeholder = "$$$";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string MustBeSpecified(const std::string& label) {
  return "The folder \"" + label + "\" must be specified";
}
}  // namespace

TfileMover::TfileMover(IFileSystem& files, ISystemInfo& system)
    : Masks{"*.dss", "*.ds2", "*.ogg", "*.wma", "*.mp3", "*.wav"},
      Companions{"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"},
      FFiles(files),
      FSystem(system) {}

std::string TfileMover::TemporaryName(const std::string& finalName) const {
  return TemporaryPrefix + ComputerTag(FSystem) + "~" + finalName + TemporarySuffix;
}

void TfileMover::SetOriginFolder(const std::string& folder) {
  OriginFolder = folder.empty() ? std::string() : NormalizeFolder(folder);
  CheckFolderAccess(OriginFolder, "Origin Folder");
}

void TfileMover::SetTargetFolder(const std::string& folder) {
  TargetFolder = folder.empty() ? std::string() : NormalizeFolder(folder);
  CheckFolderAccess(TargetFolder, "Target Folder");
}

void TfileMover::CheckFolderAccess(const std::string& folder, const std::string& label) {
  if (folder.empty()) throw EFileMoverError(MustBeSpecified(label));
  try {
    const std::string path = NormalizeFolder(folder);
    if (!FFiles.ForceDirectories(path)) throw EInOutError("Unable to create directory " + path);
    const std::string probe = path + "filemover_" + ComputerTag(FSystem) + ".tmp";
    if (FFiles.FileExists(probe) && !FFiles.DeleteFile(probe))
      throw EInOutError("Cannot delete " + probe);
    FFiles.WriteFile(probe, "TESTFILE\r\n");
    if (FFiles.FileExists(probe) && !FFiles.DeleteFile(probe))
      throw EInOutError("Cannot delete " + probe);
  } catch (const std::exception& e) {
    throw AccessError(label, folder, ExceptionClassName(e), e.what());
  }
}

EFileMoverError TfileMover::AccessError(const std::string& label, const std::string& folder,
                                        const std::string& className, const std::string& reason) {
  return EFileMoverError("Invalid or forbidden access to \"" + label + "\" folder (" + folder +
                         "). Error " + className + ":" + reason);
}

void TfileMover::SetOnMove(TMoveEvent handler) {
  OnMove = std::move(handler);
}

void TfileMover::MoveAll() {
  // Without both folders the paths would be relative to wherever the process happens to run.
  if (OriginFolder.empty()) throw EFileMoverError(MustBeSpecified("Origin Folder"));
  if (TargetFolder.empty()) throw EFileMoverError(MustBeSpecified("Target Folder"));
  RemoveTemporaries();
  TStringList files;
  ListFolderFiles(FFiles, OriginFolder + "*.*", files);
  std::vector<std::string> audioFiles;
  for (const std::string& path : files.Lines)
    if (IsCandidate(path)) audioFiles.push_back(path);
  // One file that cannot be moved (a locked recording, say) must not hold back those after it;
  // the caller hears of the first failure once all were tried.
  std::exception_ptr firstFailure;
  for (const std::string& path : audioFiles) {
    try {
      // A file gone since the listing was taken away, unless the whole origin went with it.
      if (!FFiles.FileExists(path)) {
        CheckOriginPresent();
        continue;
      }
      MoveWithCompanions(path);
    } catch (const EAssertionFailed& e) {
      // A recorder pulled out makes every move fail; its remaining files are not tried.
      CheckOriginPresent();
      LogObjectLine(this, e.Message());
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

void TfileMover::CheckOriginPresent() {
  if (!FFiles.DirectoryExists(OriginFolder))
    throw AccessError("Origin Folder", OriginFolder, "EInOutError",
                      "The folder is no longer available");
}

bool TfileMover::IsCandidate(const std::string& path) const {
  for (const std::string& mask : Masks)
    if (MatchesMask(path, mask)) return true;
  return false;
}

void TfileMover::MoveWithCompanions(const std::string& audioPath) {
  const std::string folder = ExtractFilePath(audioPath);
  const std::string name = ExtractFileName(audioPath);
  FExtension = ExtractFileExt(audioPath);
  FBaseName = name.substr(0, name.size() - FExtension.size());
  const std::string sourceBase = (folder.empty() ? folder : NormalizeFolder(folder)) + FBaseName;

  FTargetBase = TargetFolder + FBaseName;
  int number = 0;
  while (TargetNameTaken(FTargetBase, number)) ++number;
  if (number > 0) FTargetBase += "_" + std::to_string(number);

  for (const std::string& companion : Companions) {
    const std::string suffix = CompanionSuffix(companion);
    const std::string source = sourceBase + suffix;
    const std::string dest = FTargetBase + suffix;
    if (!FFiles.FileExists(source)) continue;
    LogObjectLine(this, source + " > " + dest);
    if (!MoveSingleFile(source, dest))
      RaiseAssertion("Failed to move \"" + source + "\" to \"" + dest + "\"", "common\\fileMover",
                     255);
    if (FFiles.FileExists(source))
      RaiseAssertion("File \"" + source +
                         "\" still exists in original folder (failed to move to \"" + dest + "\")",
                     "common\\fileMover", 256);
    if (OnMove) OnMove(*this, source, dest);
  }
}

bool TfileMover::TargetNameTaken(const std::string& targetBase, int number) const {
  const std::string name = number == 0 ? targetBase : targetBase + "_" + std::to_string(number);
  for (const std::string& companion : Companions)
    if (FFiles.FileExists(name + CompanionSuffix(companion))) return true;
  return false;
}

// The placeholder is replaced in the suffix only: a "$$$" in a folder or file name stays as it is.
std::string TfileMover::CompanionSuffix(const std::string& companion) const {
  return ReplaceAll(companion, Placeholder, FExtension);
}

bool TfileMover::MoveSingleFile(const std::string& source, const std::string& dest) {
  if (FFiles.RenameFile(source, dest)) return true;

  // Another file system (a recorder, say): the file takes its final name only once a complete
  // copy is on disk, and the source goes only after that.
  const std::optional<int64_t> size = FFiles.FileSize(source);
  const std::string destFolder = ExtractFilePath(dest);
  const std::string temporary = destFolder + TemporaryName(ExtractFileName(dest));
  if (!FFiles.CopyFile(source, temporary) || FFiles.FileSize(temporary) != size ||
      !FFiles.RenameFile(temporary, dest)) {
    FFiles.DeleteFile(temporary);
    return false;
  }
  if (!FFiles.FlushFolder(destFolder)) {
    // The new name may not survive a power cut: keep the source and let the next run retry.
    FFiles.DeleteFile(dest);
    return false;
  }
  if (!FFiles.DeleteFile(source) && FFiles.FileExists(source)) {
    // A locked recording stays where it is; its copy goes again, or every run would add one more.
    FFiles.DeleteFile(dest);
    FFiles.FlushFolder(destFolder);
  }
  return true;
}

void TfileMover::RemoveTemporaries() {
  // Only this computer's: another one sharing the target may be writing its copies right now.
  const std::string prefix = TemporaryName("");
  const std::string start = prefix.substr(0, prefix.size() - std::string(TemporarySuffix).size());
  for (const TDirEntry& entry : FFiles.ListFolder(TargetFolder)) {
    if (entry.IsDirectory || entry.IsLink || entry.Name.compare(0, start.size(), start) != 0 ||
        !EndsWith(entry.Name, TemporarySuffix))
      continue;
    const std::string path = TargetFolder + entry.Name;
    if (FFiles.DeleteFile(path)) LogObjectLine(this, "Removed unfinished copy " + path);
  }
}
