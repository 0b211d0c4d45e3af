#include "common/fileMover.h"

#include <optional>
#include <utility>

#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvStrings.h"
#include "lib/OvWorkstation.h"

namespace {
const char* const TemporaryPrefix = "~dr";
const char* const TemporarySuffix = ".part";
const char* const TemporaryMask = "~dr*.part";
const char* const Placeholder = "$$$";

std::string MustBeSpecified(const std::string& label) {
  return "The folder \"" + label + "\" must be specified";
}
}  // namespace

TfileMover::TfileMover(IFileSystem& files, ISystemInfo& system)
    : Masks{"*.dss", "*.ds2", "*.ogg", "*.wma", "*.mp3", "*.wav"},
      Companions{"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"},
      FFiles(files),
      FSystem(system) {}

std::string TfileMover::TemporaryName(const std::string& finalName) {
  return TemporaryPrefix + finalName + TemporarySuffix;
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
    throw EFileMoverError("Invalid or forbidden access to \"" + label + "\" folder (" + folder +
                          "). Error " + ExceptionClassName(e) + ":" + e.what());
  }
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
  for (const std::string& path : audioFiles) MoveWithCompanions(path);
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
  FFiles.DeleteFile(source);
  return true;
}

void TfileMover::RemoveTemporaries() {
  for (const TDirEntry& entry : FFiles.ListFolder(TargetFolder)) {
    if (entry.IsDirectory || !MatchesMask(entry.Name, TemporaryMask)) continue;
    const std::string path = TargetFolder + entry.Name;
    if (FFiles.DeleteFile(path)) LogObjectLine(this, "Removed unfinished copy " + path);
  }
}
