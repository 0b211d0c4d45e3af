// svcupdate's unpack on any archive: raw bytes, or entries of any names, data, made-on systems and
// attributes packed by libzip. Whatever the archive, nothing is written outside the program
// folder, and the folder then holds either what it held (an entry failed) or, under each new
// name, the whole data of an entry of that name; never a temporary or a partial file.
#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lib/OvLib.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/FileSystem.h"
#include "updater/ServiceUpdater.h"
#include "updater/ZipArchive.h"

namespace fs = std::filesystem;

namespace {

void Check(bool promise, const char* what) {
  if (promise) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// An archive of entries taken from input, made in memory.
std::string PackedArchive(FuzzedDataProvider& input) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  // libzip reads the data when the archive is closed; reserved, so that none moves before.
  std::vector<std::string> datas;
  datas.reserve(8);
  for (int entry = 0; entry < 8 && input.remaining_bytes() > 0; ++entry) {
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string& data = datas.emplace_back(input.ConsumeRandomLengthString(256));
    const uint8_t system = input.ConsumeBool() ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
    const uint32_t attributes = input.ConsumeIntegral<uint32_t>();
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, system,
                                     attributes);
  }
  std::string bytes;
  // A closed archive is gone, whatever comes after; an archive without entries leaves no data
  // that could be opened.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(buffer) == 0) {
    char piece[4096];
    zip_int64_t read;
    while ((read = zip_source_read(buffer, piece, sizeof piece)) > 0)
      bytes.append(piece, static_cast<size_t>(read));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Name to content of what the folder holds.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadAll(entry.path()) : "<not a file>";
  return files;
}

// The data of every entry that reads whole, by bare name: what an installed file may hold.
std::multimap<std::string, std::string> EntryData(const std::string& path) {
  std::multimap<std::string, std::string> found;
  try {
    const TZipArchive archive(path, "6382");
    for (int64_t index = 0; index < archive.Count(); ++index) {
      const std::optional<TZipEntry> entry = archive.Entry(index);
      if (!entry) continue;
      std::string data;
      if (!archive.Read(index, [&](std::string_view piece) { data.append(piece); })) continue;
      const size_t separator = entry->Name.find_last_of("/\\");
      found.emplace(
          separator == std::string::npos ? entry->Name : entry->Name.substr(separator + 1), data);
    }
  } catch (const EZipArchiveError&) {
  }
  return found;
}

struct TSandbox {
  fs::path Root;
  fs::path Program;
  TFakePlatform Platform;
  TLinuxFileSystem Files;

  TSandbox() {
    char pattern[] = "/tmp/unpack-fuzz-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "a sandbox folder");
    Root = pattern;
    Program = Root / "program";
    Platform.System.Facts.ExePath = (Program / "svcupdate").string();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSandbox sandbox;
  fs::remove_all(sandbox.Program);
  fs::create_directory(sandbox.Program);
  FuzzedDataProvider input(data, size);
  TPlatform seams = sandbox.Platform.Seams();
  seams.Files = &sandbox.Files;
  TWUServiceUpdater updater("dalwendockrelay3", "QuillonDockRelay", seams);
  const std::string archive = updater.ArchiveFileName();
  {
    const std::string bytes =
        input.ConsumeBool() ? PackedArchive(input) : input.ConsumeRemainingBytesAsString();
    std::ofstream(archive, std::ios::binary) << bytes;
  }
  const std::map<std::string, std::string> before = FolderFiles(sandbox.Program);
  // Read before the unpack: an entry may bear the archive's own name and replace it.
  const std::multimap<std::string, std::string> entries = EntryData(archive);
  bool installed = true;
  try {
    updater.UnpackPackage();
  } catch (const EServiceUpdaterError&) {
    installed = false;
  }

  for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.Root))
    Check(entry.path() == sandbox.Program, "nothing is written beside the program folder");
  const std::map<std::string, std::string> after = FolderFiles(sandbox.Program);
  if (!installed) {
    Check(after == before, "a failed unpack leaves the folder as it was");
    return 0;
  }
  for (const auto& [name, content] : after) {
    if (before.count(name)) continue;
    bool whole = false;
    const auto [first, end] = entries.equal_range(name);
    for (auto entry = first; entry != end; ++entry) whole = whole || entry->second == content;
    Check(whole, "every new file holds the whole data of an entry of its name");
  }
  return 0;
}
