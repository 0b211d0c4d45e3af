#include "updater/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <new>
#include <vector>

#include "lib/OvZlib.h"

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

// The traditional PKWARE encryption of `zip -P`, deciphered here with a table: the library's own
// deciphering calls zlib twice per byte and took most of an unpack's time.
class TTraditionalCipher {
 public:
  explicit TTraditionalCipher(const std::string& password) {
    for (const char c : password) Update(FKeys, static_cast<uint8_t>(c));
  }
  void Decipher(char* data, size_t size) {
    // The keys in locals: stores through data could alias members, which would keep the keys in
    // memory for every byte.
    std::array<uint32_t, 3> keys = FKeys;
    for (size_t i = 0; i < size; ++i) {
      const uint32_t temp = (keys[2] & 0xffff) | 2;
      const auto plain = static_cast<uint8_t>(static_cast<uint8_t>(data[i]) ^
                                              static_cast<uint8_t>((temp * (temp ^ 1)) >> 8));
      data[i] = static_cast<char>(plain);
      Update(keys, plain);
    }
    FKeys = keys;
  }

 private:
  static constexpr std::array<uint32_t, 256> Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  std::array<uint32_t, 3> FKeys{305419896u, 591751049u, 878082192u};

  static uint32_t Crc(uint32_t crc, uint8_t byte) {
    return Table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  }
  static void Update(std::array<uint32_t, 3>& keys, uint8_t plain) {
    keys[0] = Crc(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
    keys[2] = Crc(keys[2], static_cast<uint8_t>(keys[1] >> 24));
  }
};

// The header before the enciphered data of an entry; its last byte checks the password.
constexpr size_t CipherHeaderBytes = 12;

// The high byte of the entry's DOS time, which `zip -P` writes as the check byte of the header
// when the CRC follows the data.
uint8_t DosTimeHigh(time_t moment) {
  const std::tm* local = std::localtime(&moment);
  if (!local) return 0;
  return static_cast<uint8_t>(
      ((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2)) >> 8);
}

}  // namespace

struct TZipArchive::TImpl {
  zip_t* Archive = nullptr;
  std::string Password;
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
  FImpl->Password = password;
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
  const zip_uint64_t at = static_cast<zip_uint64_t>(index);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(FImpl->Archive, at, 0, &stat) < 0) return false;
  constexpr zip_uint64_t Needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  // Packages of `zip -P`: deciphered, inflated and checked here. Anything else the library reads.
  if ((stat.valid & Needed) == Needed && stat.encryption_method == ZIP_EM_TRAD_PKWARE &&
      (stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_STORE))
    return ReadTraditional(index, stat, sink);
  std::unique_ptr<zip_file_t, TEntryCloser> entry(zip_fopen_index(FImpl->Archive, at, 0));
  if (!entry) return false;
  std::vector<char> buffer(ReadBufferBytes);
  for (;;) {
    const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (read < 0) return false;
    if (read == 0) return true;
    sink(std::string_view(buffer.data(), static_cast<size_t>(read)));
  }
}

bool TZipArchive::ReadTraditional(int64_t index, const zip_stat_t& stat,
                                  const std::function<void(std::string_view)>& sink) const {
  // The raw bytes, still enciphered and compressed.
  std::unique_ptr<zip_file_t, TEntryCloser> entry(zip_fopen_index(
      FImpl->Archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
  if (!entry) return false;
  TTraditionalCipher cipher(FImpl->Password);
  char header[CipherHeaderBytes];
  if (zip_fread(entry.get(), header, sizeof header) != static_cast<zip_int64_t>(sizeof header))
    return false;
  cipher.Decipher(header, sizeof header);
  // As the library checks: against the time (Info-ZIP) or the CRC (PKWARE).
  const auto check = static_cast<uint8_t>(header[CipherHeaderBytes - 1]);
  const bool timeMatches = (stat.valid & ZIP_STAT_MTIME) && check == DosTimeHigh(stat.mtime);
  if (!timeMatches && check != static_cast<uint8_t>(stat.crc >> 24)) return false;

  uint32_t crc = 0;
  uint64_t size = 0;
  const auto out = [&](std::string_view piece) {
    crc = ZCrc32(crc, piece);
    size += piece.size();
    if (size > stat.size) return;
    sink(piece);
  };
  std::optional<TZRawInflater> inflater;
  if (stat.comp_method == ZIP_CM_DEFLATE) inflater.emplace();
  std::vector<char> buffer(ReadBufferBytes);
  // Exactly the stored bytes and no read past them: at the end the library would compare the CRC
  // of stored data with the enciphered bytes.
  if (stat.comp_size < CipherHeaderBytes) return false;
  for (uint64_t left = stat.comp_size - CipherHeaderBytes; left > 0;) {
    const zip_int64_t read =
        zip_fread(entry.get(), buffer.data(), std::min<uint64_t>(buffer.size(), left));
    if (read <= 0) return false;
    left -= static_cast<uint64_t>(read);
    cipher.Decipher(buffer.data(), static_cast<size_t>(read));
    const std::string_view piece(buffer.data(), static_cast<size_t>(read));
    if (inflater) {
      if (!inflater->Inflate(piece, out)) return false;
    } else {
      out(piece);
    }
    if (size > stat.size) return false;
  }
  return (!inflater || inflater->Ended()) && size == stat.size && crc == stat.crc;
}
