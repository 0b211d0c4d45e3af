#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/IFileSystem.h"
#include "platform/ISystemInfo.h"
#include "platform/TObject.h"

// A folder that is unset, cannot be created or cannot be written.
OV_DECLARE_EXCEPTION(EFileMoverError, Exception);

// Moves audio files, each with its companion files, from an origin folder and its subfolders into
// one flat target folder, never overwriting: a taken name gets the suffix "_1", "_2", ...
// A file reaches the target under its final name only once it is complete there.
class TfileMover : public TObject {
 public:
  // Called after each file moved, with the mover, the source and the destination path.
  using TMoveEvent =
      std::function<void(TfileMover& sender, const std::string& source, const std::string& dest)>;

  // The computer's name, from system, tells apart the probe files of computers sharing a folder.
  TfileMover(IFileSystem& files, ISystemInfo& system);
  OV_CLASS_NAME(TfileMover)

  std::string OriginFolder;
  std::string TargetFolder;
  TMoveEvent OnMove;
  // Audio file masks, matched against full paths without regard to case.
  std::vector<std::string> Masks;
  // Suffixes of the files that travel with an audio file; "$$$" stands for its extension.
  std::vector<std::string> Companions;

  // Store the normalised folder, then prove it writable (EFileMoverError when it is not).
  void SetOriginFolder(const std::string& folder);
  void SetTargetFolder(const std::string& folder);
  // Creates the folder with its parents and writes and deletes a probe file there. Raises
  // EFileMoverError naming label when the folder is empty or cannot be created or written.
  void CheckFolderAccess(const std::string& folder, const std::string& label);
  void SetOnMove(TMoveEvent handler);
  // Moves every audio file under OriginFolder with its companions into TargetFolder; links inside
  // the origin are not followed. A file that cannot be moved stays in the origin, and exists only
  // there; the others are still moved, and the first failure is raised (EAssertionFailed) after
  // the last. When the origin folder itself is gone (a recorder pulled out), EFileMoverError is
  // raised at once and the files not reached yet wait for the next run.
  void MoveAll();
  bool IsCandidate(const std::string& path) const;
  // Moves one audio file and its companions under one target name, the audio file first.
  void MoveWithCompanions(const std::string& audioPath);
  // True when any companion of targetBase (with "_" + number when number > 0) exists.
  bool TargetNameTaken(const std::string& targetBase, int number) const;

  // Name under which a copy is assembled in the target folder before it takes its final name. It
  // carries the computer's tag, so computers sharing a target each remove, at the next MoveAll,
  // only the unfinished copies they left themselves.
  std::string TemporaryName(const std::string& finalName) const;
  // The error of a folder that cannot be reached or written, naming label and folder.
  static EFileMoverError AccessError(const std::string& label, const std::string& folder,
                                     const std::string& className, const std::string& reason);

 private:
  IFileSystem& FFiles;
  ISystemInfo& FSystem;
  // The audio file being moved: extension with its dot (own letter case), base name, and the
  // chosen target path without extension.
  std::string FExtension;
  std::string FBaseName;
  std::string FTargetBase;

  std::string CompanionSuffix(const std::string& companion) const;
  // Rename when possible; otherwise copy to a temporary name, verify, rename into place and only
  // then delete the source; a source that cannot be deleted keeps it, and its copy is removed.
  // False when the file could not be copied; the source then stays.
  bool MoveSingleFile(const std::string& source, const std::string& dest);
  void RemoveTemporaries();
  // Raises the access error of the origin when it is no longer there.
  void CheckOriginPresent();
};
