#pragma once
#include <string>

#include "lib/OvStrings.h"
#include "platform/DateTime.h"
#include "platform/IDrives.h"
#include "platform/IFileSystem.h"
#include "platform/TObject.h"

// Decides which removable drives are recorders, and of which model, by the lines of a signature
// file: model name, capacity in bytes (or "ANY"), and the folders the model keeps at its root.
class TRecorderDetect : public TObject {
 public:
  // Loads the signature file and scans the drives once, so Recorders is filled on return. Raises
  // EAssertionFailed when the signature file does not exist.
  TRecorderDetect(IFileSystem& files, IDrives& drives, const std::string& signatureFile);
  OV_CLASS_NAME(TRecorderDetect)

  // Full path of the signature file.
  std::string SignatureFile;
  // Last-write time of the signature file when its lines were loaded; 0 before the first load.
  TDateTime SignatureTime = 0;
  // The signature file's readable lines as native text, in file order.
  TStringList Signatures;
  // The recorders of the last scan: drive letter=model name, in ascending letter order.
  TStringList Recorders;

  // Reloads the signatures when the file changed and scans drives D..Z; true when Recorders
  // changed. An unreadable signature file that needs reloading raises EInOutError.
  bool Refresh();
  // True when the drive with this letter is a removable drive matching a signature line; the
  // first matching line's model name goes to modelName (empty otherwise).
  bool MatchDrive(char letter, std::string& modelName);
  // Replaces Signatures with the file's lines when its last-write time is later than
  // SignatureTime; a file whose time cannot be read leaves them as they are. A byte order mark
  // (UTF-8 or UTF-16) names the file's encoding; a line that cannot be read is skipped and named
  // once in the log at each load.
  void ReloadSignatures(const std::string& path);

 private:
  IFileSystem& FFiles;
  IDrives& FDrives;
};
