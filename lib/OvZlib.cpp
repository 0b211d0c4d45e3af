/*
 * Wraps zlib for three jobs: one-shot compression and decompression of whole zlib streams, a
 * running CRC-32, and TZRawInflater. TZRawInflater inflates headerless deflate data fed in pieces
 * and passes its output to a sink callback. It keeps its z_stream and a 64 KiB output buffer in
 * TImpl across calls, so pieces must arrive in stream order. After the end of the stream it
 * refuses further non-empty input.
 */
#include "lib/OvZlib.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

std::string ZCompress(const std::string& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // deflateBound is the most output this input can need, so a single deflate call with Z_FINISH
  // completes; the string is then cut to total_out.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();
  return out;
}

std::string ZDecompress(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError("inflate cannot start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Z_BUF_ERROR with no input left means the data ended before the stream did; the loop stops
    // and the checks below report it.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  std::string message = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_OK || rc == Z_BUF_ERROR) throw EZDecompressionError("unexpected end of stream");
  throw EZDecompressionError(message.empty() ? "invalid stream" : message);
}

uint32_t ZCrc32(uint32_t crc, std::string_view data) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()),
                                       static_cast<z_size_t>(data.size())));
}

struct TZRawInflater::TImpl {
  z_stream Stream{};
  bool Ended = false;
  std::vector<char> Out = std::vector<char>(64 * 1024);
  ~TImpl() { inflateEnd(&Stream); }
};

TZRawInflater::TZRawInflater() : FImpl(std::make_unique<TImpl>()) {
  // Negative window bits: no zlib header or trailer, as ZIP stores the data.
  if (inflateInit2(&FImpl->Stream, -15) != Z_OK) throw std::bad_alloc();
}

TZRawInflater::~TZRawInflater() = default;

bool TZRawInflater::Inflate(std::string_view input,
                            const std::function<void(std::string_view)>& sink) {
  // Empty input succeeds even after the end, because it is checked before Ended.
  if (input.empty()) return true;
  if (FImpl->Ended) return false;
  z_stream& z = FImpl->Stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  // A full output buffer may leave more output waiting inside zlib.
  do {
    z.next_out = reinterpret_cast<Bytef*>(FImpl->Out.data());
    z.avail_out = static_cast<uInt>(FImpl->Out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END)
      FImpl->Ended = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR)
      return false;
    // How much of the 64 KiB buffer this round filled. For example, 65536 - 0 = 65536 means the
    // buffer is full and the loop runs again.
    const size_t produced = FImpl->Out.size() - z.avail_out;
    if (produced > 0) sink(std::string_view(FImpl->Out.data(), produced));
  } while (z.avail_out == 0 && !FImpl->Ended);
  // Input after the end of the stream is damage.
  return z.avail_in == 0;
}

bool TZRawInflater::Ended() const {
  return FImpl->Ended;
}
