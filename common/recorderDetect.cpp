#include "common/recorderDetect.h"

#include <vector>

#include "lib/OvEncodings.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "platform/Exception.h"
#include "platform/Platform.h"

namespace {
// Item positions of a signature line: model, capacity, folders.
constexpr size_t ModelItem = 0;
constexpr size_t CapacityItem = 1;
constexpr size_t FoldersItem = 2;

// The lines of a signature file as native text. A file with a byte order mark is read in the
// encoding the mark names; one without is native text already. A line that cannot be read (a NUL,
// bytes that spell no character, a character native text cannot hold) is left out and its number,
// counted from 1, goes to unreadable; the lines after it still count.
std::vector<std::string> ReadableLines(const std::string& content,
                                       std::vector<size_t>& unreadable) {
  std::vector<std::string> lines;
  const std::optional<TMarkedEncoding> mark = ByteOrderMark(content);
  if (!mark) {
    for (const std::string& line : SplitLines(content)) {
      if (line.find('\0') != std::string::npos)
        unreadable.push_back(lines.size() + unreadable.size() + 1);
      else
        lines.push_back(line);
    }
    return lines;
  }
  const std::u32string chars = DecodeText(content.substr(mark->MarkLength), mark->Encoding);
  for (const std::u32string& line : SplitLines(chars)) {
    if (std::optional<std::string> native = NativeFromChars(line))
      lines.push_back(std::move(*native));
    else
      unreadable.push_back(lines.size() + unreadable.size() + 1);
  }
  return lines;
}

}  // namespace

TRecorderDetect::TRecorderDetect(IFileSystem& files, IDrives& drives,
                                 const std::string& signatureFile)
    : SignatureFile(signatureFile), FFiles(files), FDrives(drives) {
  if (!FFiles.FileExists(signatureFile))
    RaiseAssertion("TRecorderDetect - signature file " + signatureFile + " does not exist",
                   "common\\recorderDetect", 77);
  ReloadSignatures(SignatureFile);
  Refresh();
}

void TRecorderDetect::ReloadSignatures(const std::string& path) {
  std::optional<TDateTime> time = FFiles.LastWriteTime(path);
  if (!time || *time <= SignatureTime) return;
  // Read before taking the time, so a failed read is tried again at the next scan.
  std::vector<size_t> unreadable;
  Signatures.Lines = ReadableLines(FFiles.ReadFile(path), unreadable);
  SignatureTime = *time;
  for (size_t line : unreadable)
    LogObjectLine(this, "Signature file " + path + ": line " + std::to_string(line) +
                            " cannot be read and is skipped");
}

bool TRecorderDetect::Refresh() {
  ReloadSignatures(SignatureFile);
  TStringList found;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    std::string model;
    if (MatchDrive(letter, model)) found.SetValues(std::string(1, letter), model);
  }
  if (found.Text() == Recorders.Text()) return false;
  Recorders = found;
  return true;
}

bool TRecorderDetect::MatchDrive(char letter, std::string& modelName) {
  modelName.clear();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  if (!FDrives.IsRemovable(letter)) return false;
  std::optional<uint64_t> capacity = FDrives.DriveCapacity(letter);
  if (!capacity) return false;
  const std::string root = FDrives.DriveRoot(letter);
  if (root.empty()) return false;
  const std::string capacityText = std::to_string(*capacity);

  for (const std::string& line : Signatures.Lines) {
    std::vector<std::string> items = SplitCommaText(line);
    if (items.size() <= FoldersItem) continue;
    if (items[CapacityItem] != "ANY" && items[CapacityItem] != capacityText) continue;
    std::vector<std::string> folders = SplitCommaText(items[FoldersItem]);
    if (folders.empty()) continue;
    bool allThere = true;
    for (const std::string& folder : folders) {
      // Signature files spell folders with "\", as recorders are described on every platform.
      if (!FFiles.DirectoryExists(root + ReplaceAll(folder, "\\", std::string(1, PathDelim)))) {
        allThere = false;
        break;
      }
    }
    if (allThere) {
      modelName = items[ModelItem];
      return true;
    }
  }
  return false;
}
