#pragma once
#include <string>

#include "platform/Exception.h"

// A zlib stream that cannot be inflated.
OV_DECLARE_EXCEPTION(EZDecompressionError, Exception);

// data as one zlib stream (RFC 1950) at the given level, window 15 bits, memory level 8.
std::string ZCompress(const std::string& data, int level);
// The content of one zlib stream. Throws EZDecompressionError when the data is damaged or ends
// before the stream does.
std::string ZDecompress(const std::string& stream);
