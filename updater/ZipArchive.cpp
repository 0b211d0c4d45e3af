#include "updater/ZipArchive.h"

#include <zip.h>

#include <ctime>
#include <new>

namespace {

constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixDirectory = 0040000;
// The folder bit of the DOS attributes.
constexpr uint32_t DosDirectory = 0x10;

struct TEntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The moment as the local date and time that the archive stored (libzip turned it into a moment
// with the C library's local time, which this undoes). Archives are read on one thread.
std::optional<TDateTime> LocalTime(time_t moment) {
  const std::tm* local = std::localtime(&moment);
  if (!local) return std::nullopt;
  return EncodeDateTime(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                        local->tm_min, local->tm_sec);
}

}  // namespace

struct TZipArchive::TImpl {
  zip_t* Archive = nullptr;
  // Only read: nothing to write back.
  ~TImpl() { zip_discard(Archive); }
};

TZipArchive::TZipArchive(const std::string& path, const std::string& password) {
  int errorCode = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &errorCode);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, errorCode);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EZipArchiveError(reason);
  }
  Adopt(archive, password);
}

TZipArchive::TZipArchive(TZipBytes bytes, const std::string& password) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.Data.data(), bytes.Data.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // An archive that did not open leaves its source to the caller.
    if (source) zip_source_free(source);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EZipArchiveError(reason);
  }
  zip_error_fini(&error);
  Adopt(archive, password);
}

void TZipArchive::Adopt(zip_t* archive, const std::string& password) {
  FImpl = std::make_unique<TImpl>();
  FImpl->Archive = archive;
  if (zip_set_default_password(archive, password.c_str()) != 0) throw std::bad_alloc();
}

TZipArchive::~TZipArchive() = default;

int64_t TZipArchive::Count() const {
  return zip_get_num_entries(FImpl->Archive, 0);
}

std::optional<TZipEntry> TZipArchive::Entry(int64_t index) const {
  const zip_uint64_t at = static_cast<zip_uint64_t>(index);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(FImpl->Archive, at, 0, &stat) < 0 || !(stat.valid & ZIP_STAT_NAME))
    return std::nullopt;
  TZipEntry entry;
  entry.Name = stat.name;
  if (stat.valid & ZIP_STAT_MTIME) entry.Modified = LocalTime(stat.mtime);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(FImpl->Archive, at, 0, &system, &attributes) == 0) {
    if (system == ZIP_OPSYS_UNIX) {
      // Unix keeps the file's mode in the upper half of the external attributes.
      entry.UnixMode = attributes >> 16;
      const uint32_t type = *entry.UnixMode & UnixTypeMask;
      entry.Folder = type == UnixDirectory || (type == 0 && (attributes & DosDirectory) != 0);
    } else {
      entry.Folder = (attributes & DosDirectory) != 0;
    }
  }
  if (!entry.Name.empty() && (entry.Name.back() == '/' || entry.Name.back() == '\\'))
    entry.Folder = true;
  return entry;
}

bool TZipArchive::Read(int64_t index, const std::function<void(std::string_view)>& sink) const {
  std::unique_ptr<zip_file_t, TEntryCloser> entry(
      zip_fopen_index(FImpl->Archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return false;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t read = zip_fread(entry.get(), buffer, sizeof buffer);
    if (read < 0) return false;
    if (read == 0) return true;
    sink(std::string_view(buffer, static_cast<size_t>(read)));
  }
}
