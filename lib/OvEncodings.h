#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The text encodings that hand-edited settings files arrive in, and their way to native text.
enum class TEncoding { Utf8, Utf16LE, Utf16BE, Latin1, Windows1252, Latin9 };

// Stands for bytes that spell no character (an unpaired UTF-16 surrogate, a lone trailing byte,
// an invalid UTF-8 sequence); it lies beyond Unicode, so no file can hold it as a character.
inline constexpr char32_t NoCharacter = 0x110000;

// The encoding that a byte order mark at the start of bytes names, with the mark's length.
struct TMarkedEncoding {
  TEncoding Encoding;
  size_t MarkLength;
};
std::optional<TMarkedEncoding> ByteOrderMark(const std::string& bytes);

// The encoding an XML declaration names by label (ASCII case ignored); nullopt when unknown.
std::optional<TEncoding> EncodingOfLabel(const std::string& label);

// The characters of bytes in encoding; bytes that spell none read as NoCharacter.
std::u32string DecodeText(const std::string& bytes, TEncoding encoding);

// Characters as UTF-8; NoCharacter has no form there and throws Exception.
std::string Utf8FromChars(const std::u32string& chars);

// Characters as native text (UTF-8 on Linux, Windows-1252 on Windows); nullopt when one of them
// has no native form (NoCharacter, NUL, or beyond Windows-1252 there).
std::optional<std::string> NativeFromChars(const std::u32string& chars);

// UTF-8 text as native text: unchanged where native text is UTF-8; on Windows each character
// becomes its Windows-1252 byte or "?" when it has none, and a byte that begins no valid sequence
// stays as it is, so nothing is dropped.
std::string NativeFromUtf8(const std::string& utf8);

// The lines of text as a line ends them: CR LF, LF or CR; no line is made after a final end.
template <typename Text>
std::vector<Text> SplitLines(const Text& text) {
  std::vector<Text> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    lines.push_back(text.substr(start, pos - start));
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}
