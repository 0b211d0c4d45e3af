#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Exception.h"

// A zlib stream that cannot be inflated.
OV_DECLARE_EXCEPTION(EZDecompressionError, Exception);

// data as one zlib stream (RFC 1950) at the given level, window 15 bits, memory level 8.
std::string ZCompress(const std::string& data, int level);
// The content of one zlib stream. Throws EZDecompressionError when the data is damaged or ends
// before the stream does.
std::string ZDecompress(const std::string& stream);

// ZIP's CRC-32 of data, continuing from crc (0 for the first piece).
uint32_t ZCrc32(uint32_t crc, std::string_view data);

// A raw deflate stream (RFC 1951, as ZIP entries hold their data) inflated piece by piece as it
// comes.
class TZRawInflater {
 public:
  TZRawInflater();
  ~TZRawInflater();
  TZRawInflater(const TZRawInflater&) = delete;
  TZRawInflater& operator=(const TZRawInflater&) = delete;

  // Inflates the next piece of the stream, passing what comes of it to sink; false when the
  // stream is damaged or goes on after its end. What sink throws passes through.
  bool Inflate(std::string_view input, const std::function<void(std::string_view)>& sink);
  // True once the end of the stream came.
  bool Ended() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
