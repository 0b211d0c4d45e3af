#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvConfig.h"
#include "platform/IFileSystem.h"

// A package file (".ovz"): a 54-byte header, each entry as a level-9 zlib stream, and a compressed
// index of name=value lines, written through the platform's file system. Destroying the package
// finishes it when Finish was not called, without telling whether that succeeded.
class TOvPackage {
 public:
  // Starts a new package, replacing an existing file. Throws EInOutError when it cannot.
  explicit TOvPackage(const std::string& fileName);
  ~TOvPackage();
  TOvPackage(const TOvPackage&) = delete;
  TOvPackage& operator=(const TOvPackage&) = delete;

  // Adds the content of a file as one entry named fileName. Throws EInOutError.
  void AddFile(const std::string& fileName);
  // Adds data as one entry. Throws EInOutError.
  void AddStream(const std::string& data, const std::string& entryName, const std::string& version);
  // Writes the index and header and closes the file. Throws EInOutError when any of it fails: the
  // package is then unfinished. Nothing can follow.
  void Finish();

 private:
  std::string FFileName;
  std::unique_ptr<IFileWriter> FFile;
  // Bytes written so far: where the next entry starts.
  int64_t FSize = 0;
  uint8_t FHeader[54] = {};
  int FLevel = 9;
  std::vector<std::string> FEntryNames;
  TOvConfig FIndex{"ovpack"};
};
