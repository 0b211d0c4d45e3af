#include "lib/OvPackage.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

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

std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

TOvPackage::TOvPackage(const std::string& fileName) : FFileName(fileName) {
  IFileSystem& files = *Platform().Files;
  // Deleted first, so that what stood there (a link, a hidden file) is not written through.
  files.DeleteFile(FFileName);
  try {
    FFile = files.CreateWriter(FFileName);
  } catch (const EInOutError& e) {
    throw EInOutError("Cannot create package " + e.Message());
  }
  FHeader[0] = SignatureLength;
  std::memcpy(FHeader + 1, Signature, SignatureLength);
  PutUInt64(FHeader + CreatedAt, std::bit_cast<uint64_t>(Platform().Clock->Now()));
  try {
    FFile->Write(Bytes(FHeader, sizeof FHeader));
  } catch (const EInOutError& e) {
    FFile.reset();
    throw EInOutError("Cannot write package " + e.Message());
  }
  FSize = sizeof FHeader;
}

TOvPackage::~TOvPackage() {
  // Finishing here must not throw: a failure leaves the package unfinished (total size zero),
  // which its header tells any reader.
  try {
    if (FFile) Finish();
  } catch (...) {
  }
}

void TOvPackage::Finish() {
  if (!FFile) throw EInOutError("Cannot finish package " + FFileName + ": an earlier write failed");
  // Whatever happens below, the file is finished with: a second attempt could only add a mess.
  const std::unique_ptr<IFileWriter> file = std::move(FFile);
  try {
    FIndex.SetValue("files", CommaText(FEntryNames));
    const int32_t indexOffset = FormatSize(FSize, FFileName);
    const std::string text = FIndex.Entries.Text();
    const std::string packed = ZCompress(text, FLevel);
    file->Write(packed);
    FSize += static_cast<int64_t>(packed.size());
    PutUInt32(FHeader + IndexOffsetAt, indexOffset);
    PutUInt32(FHeader + IndexSizeAt, FormatSize(text.size(), FFileName));
    PutUInt32(FHeader + IndexCompSizeAt, FormatSize(packed.size(), FFileName));
    PutUInt32(FHeader + TotalSizeAt, FormatSize(FSize, FFileName));
    file->WriteAt(0, Bytes(FHeader, sizeof FHeader));
    file->Close();
  } catch (const EInOutError& e) {
    throw EInOutError("Cannot finish package " + e.Message());
  }
}

void TOvPackage::AddFile(const std::string& fileName) {
  // Executables here carry no version resource, so every file is entered with the version "-".
  AddStream(Platform().Files->ReadFile(fileName), fileName, "-");
}

void TOvPackage::AddStream(const std::string& data, const std::string& entryName,
                           const std::string& version) {
  // After a failed write the end of the file is unknown, so no offset could be told truly.
  if (!FFile) throw EInOutError("Cannot write package " + FFileName + ": an earlier write failed");
  FEntryNames.push_back(entryName);
  FIndex.SetValue(entryName + "\\version", version);
  FIndex.SetInteger(entryName + "\\offset", FormatSize(FSize, FFileName));
  FIndex.SetInteger(entryName + "\\size", FormatSize(data.size(), FFileName));
  const std::string packed = ZCompress(data, FLevel);
  // The writer holds nothing back, so a failing disk is reported by the add, not lost in the
  // silent finish.
  try {
    FFile->Write(packed);
  } catch (const EInOutError& e) {
    // The package stays unfinished (total size zero), which its header tells any reader.
    FFile.reset();
    throw EInOutError("Cannot write package " + e.Message());
  }
  FSize += static_cast<int64_t>(packed.size());
  FIndex.SetInteger(entryName + "\\compsize", FormatSize(packed.size(), FFileName));
}
