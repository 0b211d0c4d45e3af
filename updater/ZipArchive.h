#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Exception.h"

// A file that cannot be opened as a ZIP archive.
OV_DECLARE_EXCEPTION(EZipArchiveError, Exception);

// What the central directory holds of one entry.
struct TZipEntry {
  // As stored, with the folders of the archive and either separator.
  std::string Name;
  // Local time; empty when the entry has none.
  std::optional<TDateTime> Modified;
  // The Unix file type and permission bits of an entry made on Unix; empty for the others.
  std::optional<uint32_t> UnixMode;
  // A folder: its name ends in a separator, or its attributes say so (those of DOS for an entry
  // made elsewhere than on Unix, whose names of folders may lack the separator).
  bool Folder = false;
};

// The bytes of a whole archive held in memory, read from there and nowhere else.
struct TZipBytes {
  std::string_view Data;
};

// A ZIP archive opened for reading; encrypted entries are read with one password.
class TZipArchive {
 public:
  // Throws EZipArchiveError, with the reason as its message, when path is missing or not a ZIP
  // archive.
  TZipArchive(const std::string& path, const std::string& password);
  // The same over bytes, which must outlive the archive.
  TZipArchive(TZipBytes bytes, const std::string& password);
  ~TZipArchive();
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  int64_t Count() const;
  // Entry index (0 .. Count() - 1); empty when its record cannot be read.
  std::optional<TZipEntry> Entry(int64_t index) const;
  // Passes the data of entry index to sink piece by piece, to the end, where the checksum is
  // compared; false when the entry cannot be read whole (wrong password, damaged data, a checksum
  // that does not match), after some pieces perhaps. What sink throws passes through.
  bool Read(int64_t index, const std::function<void(std::string_view)>& sink) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;

  // Pieces of entries are read this large.
  static constexpr size_t ReadBufferBytes = 256 * 1024;

  // Takes the opened archive over and sets its password.
  void Adopt(struct zip* archive, const std::string& password);
  // Read of an entry with traditional encryption, stored or deflated, whose record stat is.
  bool ReadTraditional(int64_t index, const struct zip_stat& stat,
                       const std::function<void(std::string_view)>& sink) const;
};
