/*
 * Decodes settings-file bytes from six encodings into UTF-32 characters and encodes them again as
 * UTF-8 or native text. ByteOrderMark and EncodingOfLabel choose the encoding, and DecodeText
 * turns bytes into characters, marking bytes that spell none as NoCharacter. Utf8FromChars and
 * NativeFromChars turn the characters back and refuse NoCharacter. NativeFromUtf8 converts text
 * already in UTF-8 without building characters first.
 */
#include "lib/OvEncodings.h"

#include <cstdint>

#include "lib/OvLib.h"
#include "lib/OvNativeText.h"
#include "platform/Exception.h"

namespace {

// Windows-1252 characters 0x80..0x9F; the rest of the upper half is Latin-1. The five bytes
// Windows leaves undefined keep the C1 control of their own value, as Windows reads them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ISO-8859-15 differs from Latin-1 in eight places.
char32_t Latin9Char(unsigned char b) {
  switch (b) {
    case 0xA4:
      return 0x20AC;
    case 0xA6:
      return 0x0160;
    case 0xA8:
      return 0x0161;
    case 0xB4:
      return 0x017D;
    case 0xB8:
      return 0x017E;
    case 0xBC:
      return 0x0152;
    case 0xBD:
      return 0x0153;
    case 0xBE:
      return 0x0178;
    default:
      return b;
  }
}

// The Windows-1252 byte of c; nullopt when it has none.
std::optional<char> Windows1252Byte(char32_t c) {
  // Below 0x80 and from 0xA0 to 0xFF a code point is its own byte. 0x80..0x9F come back only
  // through the table, so U+0081 finds byte 0x81 there, U+20AC finds 0x80, and U+0080 has no byte.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (unsigned i = 0; i < 32; ++i)
    if (Cp1252High[i] == c) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Picks the length from c's range: one byte below 0x80, two below 0x800, three below 0x10000, four
// otherwise. For example, U+20AC gives E2 82 AC. Both callers refuse NoCharacter before calling.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string DecodeUtf16(const std::string& bytes, bool bigEndian) {
  std::u32string chars;
  chars.reserve(bytes.size() / 2);
  auto unit = [&](size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? first << 8 | second : second << 8 | first;
  };
  size_t pos = 0;
  for (; pos + 1 < bytes.size(); pos += 2) {
    const char32_t u = unit(pos);
    // A high surrogate pairs only with a low one in the next unit. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && pos + 3 < bytes.size()) {
      const char32_t low = unit(pos + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        chars.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low unit; the loop step adds the other two bytes.
        pos += 2;
        continue;
      }
    }
    // Any surrogate left unpaired, high or low, reads as NoCharacter.
    chars.push_back(u >= 0xD800 && u <= 0xDFFF ? NoCharacter : u);
  }
  // An odd final byte is half a unit and reads as one NoCharacter.
  if (pos < bytes.size()) chars.push_back(NoCharacter);
  return chars;
}

}  // namespace

// The UTF-8 mark is tested first. Bytes that start with none of the three marks, including empty
// bytes, give nullopt.
std::optional<TMarkedEncoding> ByteOrderMark(const std::string& bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return TMarkedEncoding{TEncoding::Utf8, 3};
  if (bytes.starts_with("\xFF\xFE")) return TMarkedEncoding{TEncoding::Utf16LE, 2};
  if (bytes.starts_with("\xFE\xFF")) return TMarkedEncoding{TEncoding::Utf16BE, 2};
  return std::nullopt;
}

std::optional<TEncoding> EncodingOfLabel(const std::string& label) {
  struct TLabel {
    const char* Name;
    TEncoding Encoding;
  };
  // ASCII is read as the UTF-8 it is a part of.
  static constexpr TLabel Labels[] = {
      {"utf-8", TEncoding::Utf8},         {"utf8", TEncoding::Utf8},
      {"us-ascii", TEncoding::Utf8},      {"ascii", TEncoding::Utf8},
      {"utf-16", TEncoding::Utf16LE},     {"utf-16le", TEncoding::Utf16LE},
      {"utf-16be", TEncoding::Utf16BE},   {"iso-8859-1", TEncoding::Latin1},
      {"iso8859-1", TEncoding::Latin1},   {"iso_8859-1", TEncoding::Latin1},
      {"latin1", TEncoding::Latin1},      {"latin-1", TEncoding::Latin1},
      {"l1", TEncoding::Latin1},          {"windows-1252", TEncoding::Windows1252},
      {"cp1252", TEncoding::Windows1252}, {"x-cp1252", TEncoding::Windows1252},
      {"iso-8859-15", TEncoding::Latin9}, {"iso8859-15", TEncoding::Latin9},
      {"iso_8859-15", TEncoding::Latin9}, {"latin9", TEncoding::Latin9},
      {"latin-9", TEncoding::Latin9},     {"l9", TEncoding::Latin9}};
  // The label is matched whole after lowering, with no trimming, so "UTF-8" matches but " utf-8"
  // does not. A plain "utf-16" is read as little-endian.
  const std::string lower = LowerCaseAscii(label);
  for (const TLabel& known : Labels)
    if (lower == known.Name) return known.Encoding;
  return std::nullopt;
}

std::u32string DecodeText(const std::string& bytes, TEncoding encoding) {
  std::u32string chars;
  switch (encoding) {
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE:
      return DecodeUtf16(bytes, encoding == TEncoding::Utf16BE);
    case TEncoding::Utf8:
      for (size_t pos = 0; pos < bytes.size();) {
        const size_t start = pos;
        // pos is moved past the sequence that was read, so pos - start is its length in bytes.
        const char32_t c = NextNativeChar(bytes, pos, TNativeText::Utf8);
        // A character beyond ASCII read from one byte is a byte that begins no valid sequence.
        chars.push_back(c >= 0x80 && pos - start == 1 ? NoCharacter : c);
      }
      return chars;
    case TEncoding::Latin1:
    case TEncoding::Windows1252:
    case TEncoding::Latin9:
      chars.reserve(bytes.size());
      // Each byte is one character. Latin9 swaps eight bytes, and Windows-1252 maps 0x80..0x9F
      // through the table. Latin-1 keeps every byte as its own code point, so 0x80 is U+20AC in
      // Windows-1252 but U+0080 in Latin-1.
      for (unsigned char b : bytes)
        chars.push_back(encoding == TEncoding::Latin9 ? Latin9Char(b)
                        : encoding == TEncoding::Windows1252 && b >= 0x80 && b < 0xA0
                            ? Cp1252High[b - 0x80]
                            : b);
      return chars;
  }
  // Reached only by a value outside the enum, and gives no characters.
  return chars;
}

std::string Utf8FromChars(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    // Throws at the first NoCharacter and names its character index.
    if (chars[i] == NoCharacter)
      throw Exception("text holds bytes that are no character at character " + std::to_string(i));
    AppendUtf8(out, chars[i]);
  }
  return out;
}

std::optional<std::string> NativeFromChars(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // NUL is refused too, so the native result never holds an embedded NUL. On Windows-1252, one
    // character without a byte fails the whole text rather than becoming a replacement.
    if (c == NoCharacter || c == 0) return std::nullopt;
    if (NativeText == TNativeText::Utf8) {
      AppendUtf8(out, c);
    } else if (std::optional<char> byte = Windows1252Byte(c)) {
      out.push_back(*byte);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string NativeFromUtf8(const std::string& utf8) {
  if (NativeText == TNativeText::Utf8) return utf8;
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const size_t start = pos;
    const char32_t c = NextNativeChar(utf8, pos, TNativeText::Utf8);
    // A one-byte read is either ASCII or a byte that begins no valid sequence, and it is kept as
    // it is. A longer sequence becomes its Windows-1252 byte, so E2 82 AC gives 0x80 and U+4E2D
    // gives "?".
    if (pos - start == 1)
      out.push_back(utf8[start]);
    else
      out.push_back(Windows1252Byte(c).value_or('?'));
  }
  return out;
}
