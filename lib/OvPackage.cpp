#include "lib/OvPackage.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/OvZlib.h"
#include "platform/Exception.h"
#include "platform/Platform.h"

namespace {

constexpr char Signature[] = "OVPACK CONTAINER FORMAT 1";
constexpr size_t SignatureLength = sizeof Signature - 1;
static_assert(SignatureLength == 25);

// Header fields by offset.
constexpr size_t TotalSizeAt = 26;
constexpr size_t CreatedAt = 34;
constexpr size_t IndexOffsetAt = 42;
constexpr size_t IndexSizeAt = 46;
constexpr size_t IndexCompSizeAt = 50;

void PutUInt32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutUInt64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets and sizes are held in 32 bits and the index stores them as signed integers, so the
// format ends below 2 GiB; anything larger is refused rather than written wrapped.
int32_t FormatSize(int64_t size, const std::string& fileName) {
  if (size < 0 || size > std::numeric_limits<int32_t>::max())
    throw EInOutError("Package " + fileName + " cannot hold 2 GiB or more");
  return static_cast<int32_t>(size);
}

std::string SystemError() {
  return std::strerror(errno);
}

}  // namespace

TOvPackage::TOvPackage(const std::string& fileName) : FFileName(fileName) {
  std::remove(FFileName.c_str());
  FFile = std::fopen(FFileName.c_str(), "wb");
  if (!FFile) throw EInOutError("Cannot create package " + FFileName + ": " + SystemError());
  FHeader[0] = SignatureLength;
  std::memcpy(FHeader + 1, Signature, SignatureLength);
  PutUInt64(FHeader + CreatedAt, std::bit_cast<uint64_t>(Platform().Clock->Now()));
  if (std::fwrite(FHeader, 1, sizeof FHeader, FFile) != sizeof FHeader) {
    std::string reason = SystemError();
    std::fclose(FFile);
    FFile = nullptr;
    throw EInOutError("Cannot write package " + FFileName + ": " + reason);
  }
}

TOvPackage::~TOvPackage() {
  if (!FFile) return;
  // Finishing must not throw: a failure leaves the package unfinished (total size zero), which
  // its header tells any reader.
  try {
    FIndex.SetValue("files", CommaText(FEntryNames));
    const int32_t indexOffset = FormatSize(std::ftell(FFile), FFileName);
    const std::string text = FIndex.Entries.Text();
    const std::string packed = ZCompress(text, FLevel);
    if (std::fwrite(packed.data(), 1, packed.size(), FFile) == packed.size()) {
      PutUInt32(FHeader + IndexOffsetAt, indexOffset);
      PutUInt32(FHeader + IndexSizeAt, FormatSize(text.size(), FFileName));
      PutUInt32(FHeader + IndexCompSizeAt, FormatSize(packed.size(), FFileName));
      PutUInt32(FHeader + TotalSizeAt, FormatSize(std::ftell(FFile), FFileName));
      if (std::fseek(FFile, 0, SEEK_SET) == 0) std::fwrite(FHeader, 1, sizeof FHeader, FFile);
    }
  } catch (...) {
  }
  std::fclose(FFile);
}

void TOvPackage::AddFile(const std::string& fileName) {
  // Executables here carry no version resource, so every file is entered with the version "-".
  AddStream(Platform().Files->ReadFile(fileName), fileName, "-");
}

void TOvPackage::AddStream(const std::string& data, const std::string& entryName,
                           const std::string& version) {
  FEntryNames.push_back(entryName);
  FIndex.SetValue(entryName + "\\version", version);
  FIndex.SetInteger(entryName + "\\offset", FormatSize(std::ftell(FFile), FFileName));
  FIndex.SetInteger(entryName + "\\size", FormatSize(data.size(), FFileName));
  const std::string packed = ZCompress(data, FLevel);
  // Flushed here so that a failing disk is reported by the add, not lost in the silent finish.
  if (std::fwrite(packed.data(), 1, packed.size(), FFile) != packed.size() ||
      std::fflush(FFile) != 0)
    throw EInOutError("Cannot write package " + FFileName + ": " + SystemError());
  FIndex.SetInteger(entryName + "\\compsize", FormatSize(packed.size(), FFileName));
}
