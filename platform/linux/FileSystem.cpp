/*
 * Implements the file system interface with POSIX calls. Reading, writing and creating throw
 * EInOutError with the system's error text, while queries and the other operations return false or
 * an empty value. Every write goes through WriteAll or WriteAllAt, which retry interrupted calls
 * and short writes. TFd owns each descriptor, so every early return and throw closes it. CopyFile
 * is built so that the source may be deleted next: the data, the times and the folder entry reach
 * the disk before it returns true.
 */
#include "platform/linux/FileSystem.h"
#include "platform/linux/Fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/linux/Clock.h"

namespace {

// Callers pass errno right after the failing call; the message reads "path: error text".
[[noreturn]] void RaiseInOut(const std::string& path, int error) {
  throw EInOutError(path + ": " + std::strerror(error));
}

// write may accept fewer bytes than asked, so the loop advances. Any error other than EINTR
// returns false and leaves errno for the caller to report.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// As WriteAll, but the offset advances along with the data.
bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

// Owns its descriptor through TFd. Destroying it without Close still closes the file, but the
// close result is then not reported.
class TLinuxFileWriter : public IFileWriter {
 public:
  TLinuxFileWriter(std::string path, int fd) : FPath(std::move(path)), FFd(fd) {}
  void Write(std::string_view data) override {
    if (!WriteAll(FFd.Get(), data.data(), data.size())) RaiseInOut(FPath, errno);
  }
  void WriteAt(int64_t offset, std::string_view data) override {
    // pwrite leaves the file position, where the next Write appends, as it is.
    if (!WriteAllAt(FFd.Get(), data.data(), data.size(), static_cast<off_t>(offset)))
      RaiseInOut(FPath, errno);
  }
  void Flush() override {
    // fsync waits until the data has reached storage, not just the kernel's cache.
    if (fsync(FFd.Get()) != 0) RaiseInOut(FPath, errno);
  }
  void Close() override {
    if (!FFd.Close()) RaiseInOut(FPath, errno);
  }

 private:
  const std::string FPath;
  TFd FFd;
};

// Opens path with flags and writes data; throws EInOutError on any failure.
void WriteWith(const std::string& path, int flags, const std::string& data) {
  // The caller's flags add creation or appending; umask reduces the 0666 mode.
  TFd fd(open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.Valid()) RaiseInOut(path, errno);
  if (!WriteAll(fd.Get(), data.data(), data.size())) RaiseInOut(path, errno);
  // Closing explicitly lets a failed close throw instead of being lost in the destructor.
  if (!fd.Close()) RaiseInOut(path, errno);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool TLinuxFileSystem::FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a file.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TLinuxFileSystem::DirectoryExists(const std::string& path) {
  return IsFolder(path);
}

std::optional<int64_t> TLinuxFileSystem::FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

std::optional<TDateTime> TLinuxFileSystem::LastWriteTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return LocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::vector<TDirEntry> TLinuxFileSystem::ListFolder(const std::string& folder) {
  std::vector<TDirEntry> entries;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened lists as empty.
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    // Some file systems leave d_type unknown; fstatat without following links then decides.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const bool known = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      isDirectory = known && S_ISDIR(st.st_mode);
      isLink = known && S_ISLNK(st.st_mode);
    }
    // A link is stat'ed through to its target. A dangling link lists as a link that is not a
    // folder.
    if (isLink) {
      struct stat st {};
      isDirectory = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, isDirectory, isLink});
  }
  closedir(dir);
  return entries;
}

bool TLinuxFileSystem::ForceDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  if (IsFolder(folder)) return true;
  // Create each missing level from the top down; an existing level must be a folder.
  size_t end = folder.find_first_not_of('/');
  while (end != std::string::npos) {
    end = folder.find('/', end);
    const std::string level = folder.substr(0, end);
    if (mkdir(level.c_str(), 0777) != 0 && (errno != EEXIST || !IsFolder(level))) return false;
    if (end != std::string::npos) end = folder.find_first_not_of('/', end);
  }
  return true;
}

std::string TLinuxFileSystem::ReadFile(const std::string& path) {
  return ReadFileHead(path, std::string::npos);
}

std::string TLinuxFileSystem::ReadFileHead(const std::string& path, size_t maxBytes) {
  TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) RaiseInOut(path, errno);
  std::string content;
  char buffer[65536];
  // std::string::npos means no limit. Each read asks for at most the bytes still allowed, so the
  // result never exceeds maxBytes.
  while (content.size() < maxBytes) {
    const ssize_t got = read(fd.Get(), buffer, std::min(sizeof buffer, maxBytes - content.size()));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseInOut(path, errno);
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

void TLinuxFileSystem::WriteFile(const std::string& path, const std::string& data) {
  WriteWith(path, O_CREAT | O_TRUNC, data);
}

std::unique_ptr<IFileWriter> TLinuxFileSystem::CreateWriter(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) RaiseInOut(path, errno);
  // From here the writer owns fd and closes it.
  return std::make_unique<TLinuxFileWriter>(path, fd);
}

bool TLinuxFileSystem::AppendFileUpTo(const std::string& path, const std::string& data,
                                      int64_t maxSize) {
  // Without O_CREAT, a missing file throws.
  TFd fd(open(path.c_str(), O_APPEND | O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) RaiseInOut(path, errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) RaiseInOut(path, errno);
  // The size is tested before appending, so the file may end up to data.size() bytes past maxSize.
  if (st.st_size > maxSize) return false;
  if (!WriteAll(fd.Get(), data.data(), data.size())) RaiseInOut(path, errno);
  if (!fd.Close()) RaiseInOut(path, errno);
  return true;
}

bool TLinuxFileSystem::RenameFile(const std::string& from, const std::string& to) {
  // rename replaces an existing target, and fails between file systems.
  return rename(from.c_str(), to.c_str()) == 0;
}

bool TLinuxFileSystem::CopyFile(const std::string& from, const std::string& to) {
  TFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!source.Valid() || fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Opening the file itself as the target would empty it before reading.
  struct stat existing {};
  // Matching device and inode also catches a hard link or a different spelling of the same path.
  if (stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
      existing.st_ino == st.st_ino) {
    return false;
  }
  TFd target(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!target.Valid()) return false;
  static constexpr size_t BufferSize = 1 << 17;
  // Writing back starts while the copy goes on, so the final flush has little left to wait for.
  static constexpr off_t WriteBackStep = 8 << 20;
  std::string buffer(BufferSize, '\0');
  off_t copied = 0, queued = 0;
  for (;;) {
    const ssize_t got = read(source.Get(), buffer.data(), BufferSize);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got))) return false;
    copied += got;
    // With 128 KiB reads, after 64 reads 8 MiB is copied and the range [0, 8 MiB) is queued for
    // write-back without waiting.
    if (copied - queued >= WriteBackStep) {
      sync_file_range(target.Get(), queued, copied - queued, SYNC_FILE_RANGE_WRITE);
      queued = copied;
    }
  }
  // A transcriptionist sorts by dictation time: the copy keeps the source's times.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, since writing would change the modification time.
  if (futimens(target.Get(), times) != 0) return false;
  // The caller deletes the original next: the copy and its name must be on disk first.
  if (fsync(target.Get()) != 0 || !target.Close()) return false;
  // The fsync of the folder makes the new name itself durable.
  return FlushFolder(FolderOf(to));
}

bool TLinuxFileSystem::FlushFolder(const std::string& folder) {
  TFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.Valid() && fsync(fd.Get()) == 0;
}

bool TLinuxFileSystem::DeleteFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool TLinuxFileSystem::SetHidden(const std::string& path) {
  TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  const __u32 attributes = ATTR_HIDDEN;
  // On non-FAT file systems the ioctl fails, so the result is false.
  return ioctl(fd.Get(), FAT_IOCTL_SET_ATTRIBUTES, &attributes) == 0;
}

bool TLinuxFileSystem::SetLastWriteTime(const std::string& path, TDateTime time) {
  const TDateTimeParts parts = DecodeDateTime(time);
  struct tm local {};
  local.tm_year = parts.Year - 1900;
  local.tm_mon = parts.Month - 1;
  local.tm_mday = parts.Day;
  local.tm_hour = parts.Hour;
  local.tm_min = parts.Minute;
  local.tm_sec = parts.Second;
  // Whether daylight saving applies is for the time zone's rules to say.
  local.tm_isdst = -1;
  errno = 0;
  const time_t seconds = mktime(&local);
  // mktime can return -1 for a valid time one second before the epoch, so only a set errno counts
  // as failure.
  if (seconds == -1 && errno != 0) return false;
  // UTIME_OMIT leaves the access time alone; 250 ms becomes 250000000 ns.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, parts.MilliSecond * 1000000L}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<uint32_t> TLinuxFileSystem::Permissions(const std::string& path) {
  struct stat st {};
  // lstat makes a link yield no value, since it is not a regular file. Only the 0777 bits are
  // returned.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode & 0777);
}

bool TLinuxFileSystem::SetPermissions(const std::string& path, uint32_t permissions) {
  // The mask clears the setuid, setgid and sticky bits; chmod follows links.
  return chmod(path.c_str(), static_cast<mode_t>(permissions & 0777)) == 0;
}
