#include "platform/win/FileSystem.h"

#include "platform/win/WinApi.h"

#include <algorithm>
#include <utility>

#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/win/ScopedHandle.h"
#include "platform/win/WinError.h"

namespace {

[[noreturn]] void RaiseInOut(const std::string& path, DWORD error) {
  throw EInOutError(path + ": " + SystemErrorText(error));
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

class TWinFileWriter : public IFileWriter {
 public:
  // Takes the handle of a file opened for writing (or the failed open's invalid handle) and cuts
  // what the file held.
  TWinFileWriter(std::string path, HANDLE file) : FPath(std::move(path)), FFile(file) {
    if (!FFile.Valid() || !SetEndOfFile(FFile.Get())) RaiseInOut(FPath, GetLastError());
  }
  void Write(std::string_view data) override {
    if (!WriteAll(Handle(), data.data(), data.size())) RaiseInOut(FPath, GetLastError());
  }
  void WriteAt(int64_t offset, std::string_view data) override {
    // Back to the end afterwards, where the next Write appends.
    LARGE_INTEGER at, none;
    at.QuadPart = offset;
    none.QuadPart = 0;
    if (!SetFilePointerEx(Handle(), at, nullptr, FILE_BEGIN) ||
        !WriteAll(FFile.Get(), data.data(), data.size()) ||
        !SetFilePointerEx(FFile.Get(), none, nullptr, FILE_END))
      RaiseInOut(FPath, GetLastError());
  }
  void Flush() override {
    if (!FlushFileBuffers(Handle())) RaiseInOut(FPath, GetLastError());
  }
  void Close() override {
    Handle();
    if (!FFile.Close()) RaiseInOut(FPath, GetLastError());
  }

 private:
  const std::string FPath;
  THandle FFile;

  // The open handle. A closed one is refused here: the invalid handle value is also the current
  // process's own handle, which CloseHandle accepts.
  HANDLE Handle() {
    if (!FFile.Valid()) RaiseInOut(FPath, ERROR_INVALID_HANDLE);
    return FFile.Get();
  }
};

std::optional<WIN32_FILE_ATTRIBUTE_DATA> Attributes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The length of the part of path that names where the folders start: "C:\", "\\server\share\",
// a leading "\", or nothing for a relative path.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Server and share name: the share's root is where a folder can first be made.
    size_t end = 2;
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      if (end < path.size()) ++end;
    }
    return end;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// The identity of an open file: its volume and its index on that volume.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

HANDLE OpenForQuery(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool TWinFileSystem::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinFileSystem::DirectoryExists(const std::string& path) {
  return IsFolder(path);
}

std::optional<int64_t> TWinFileSystem::FileSize(const std::string& path) {
  const auto data = Attributes(path);
  if (!data || (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return static_cast<int64_t>((static_cast<uint64_t>(data->nFileSizeHigh) << 32) |
                              data->nFileSizeLow);
}

std::optional<TDateTime> TWinFileSystem::LastWriteTime(const std::string& path) {
  const auto data = Attributes(path);
  SYSTEMTIME utc, local;
  // The local time of that moment, with the daylight saving rule of that date.
  if (!data || !FileTimeToSystemTime(&data->ftLastWriteTime, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return std::nullopt;
  return EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                        local.wSecond, local.wMilliseconds);
}

std::vector<TDirEntry> TWinFileSystem::ListFolder(const std::string& folder) {
  std::vector<TDirEntry> entries;
  std::string pattern = folder;
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return entries;
}

bool TWinFileSystem::ForceDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  if (IsFolder(folder)) return true;
  // Create each missing level from the top down; an existing level must be a folder.
  size_t end = RootLength(folder);
  while (end < folder.size()) {
    while (end < folder.size() && IsSeparator(folder[end])) ++end;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    const std::string level = folder.substr(0, end);
    if (!CreateDirectoryA(level.c_str(), nullptr) && !IsFolder(level)) return false;
  }
  return IsFolder(folder);
}

std::string TWinFileSystem::ReadFile(const std::string& path) {
  return ReadFileHead(path, std::string::npos);
}

std::string TWinFileSystem::ReadFileHead(const std::string& path, size_t maxBytes) {
  THandle file(CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) RaiseInOut(path, GetLastError());
  std::string content;
  char buffer[65536];
  while (content.size() < maxBytes) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, maxBytes - content.size()));
    if (!::ReadFile(file.Get(), buffer, wanted, &got, nullptr)) RaiseInOut(path, GetLastError());
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

void TWinFileSystem::WriteFile(const std::string& path, const std::string& data) {
  // OPEN_ALWAYS and a cut at the end rather than CREATE_ALWAYS, which refuses a hidden file.
  THandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) RaiseInOut(path, GetLastError());
  if (!SetEndOfFile(file.Get()) || !WriteAll(file.Get(), data.data(), data.size()))
    RaiseInOut(path, GetLastError());
  if (!file.Close()) RaiseInOut(path, GetLastError());
}

std::unique_ptr<IFileWriter> TWinFileSystem::CreateWriter(const std::string& path) {
  // Opened and cut, as WriteFile does.
  return std::make_unique<TWinFileWriter>(
      path, CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool TWinFileSystem::AppendFileUpTo(const std::string& path, const std::string& data,
                                    int64_t maxSize) {
  // Append access alone: every write goes to the end of the file.
  THandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) RaiseInOut(path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size)) RaiseInOut(path, GetLastError());
  if (size.QuadPart > maxSize) return false;
  if (!WriteAll(file.Get(), data.data(), data.size())) RaiseInOut(path, GetLastError());
  if (!file.Close()) RaiseInOut(path, GetLastError());
  return true;
}

bool TWinFileSystem::RenameFile(const std::string& from, const std::string& to) {
  // Only a file replaces what is there: MOVEFILE_REPLACE_EXISTING is not for folders.
  const DWORD replace = IsFolder(from) ? 0 : MOVEFILE_REPLACE_EXISTING;
  return MoveFileExA(from.c_str(), to.c_str(), replace | MOVEFILE_WRITE_THROUGH) != 0;
}

bool TWinFileSystem::CopyFile(const std::string& from, const std::string& to) {
  {
    // Copying a file onto itself, under any spelling of its name, would destroy it.
    THandle source(OpenForQuery(from));
    if (!source.Valid()) return false;
    THandle target(OpenForQuery(to));
    if (target.Valid() && SameFile(source.Get(), target.Get())) return false;
  }
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) return false;
  // The copy takes the source's attributes; a read-only one could be neither flushed nor, later,
  // replaced or deleted by the service.
  const DWORD attributes = GetFileAttributesA(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !SetFileAttributesA(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return false;
  // The caller deletes the original next: the copy must be on the disk first.
  THandle copy(CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  return copy.Valid() && FlushFileBuffers(copy.Get()) && copy.Close();
}

bool TWinFileSystem::FlushFolder(const std::string& folder) {
  return IsFolder(folder);
}

bool TWinFileSystem::DeleteFile(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

bool TWinFileSystem::SetHidden(const std::string& path) {
  return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool TWinFileSystem::SetLastWriteTime(const std::string& path, TDateTime time) {
  const TDateTimeParts parts = DecodeDateTime(time);
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(parts.Year);
  local.wMonth = static_cast<WORD>(parts.Month);
  local.wDay = static_cast<WORD>(parts.Day);
  local.wHour = static_cast<WORD>(parts.Hour);
  local.wMinute = static_cast<WORD>(parts.Minute);
  local.wSecond = static_cast<WORD>(parts.Second);
  local.wMilliseconds = static_cast<WORD>(parts.MilliSecond);
  SYSTEMTIME utc;
  FILETIME written;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !SystemTimeToFileTime(&utc, &written))
    return false;
  // Backup semantics open folders as well.
  THandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.Valid() && SetFileTime(file.Get(), nullptr, nullptr, &written) && file.Close();
}

std::optional<uint32_t> TWinFileSystem::Permissions(const std::string&) {
  return std::nullopt;
}

bool TWinFileSystem::SetPermissions(const std::string&, uint32_t) {
  return false;
}
