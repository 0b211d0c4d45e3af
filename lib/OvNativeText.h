#pragma once
#include <cstddef>
#include <string>

#include "platform/Platform.h"

// How the bytes of native text read as characters: UTF-8 on Linux; one character per byte on
// Windows, where the Windows-1252 bytes are taken by their value as the XML output form requires.
enum class TNativeText { Utf8, SingleByte };

// This build's native text, that of its target system.
inline constexpr TNativeText NativeText =
    NativeTextIsUtf8 ? TNativeText::Utf8 : TNativeText::SingleByte;

// The character of text at pos, moving pos past it; pos must be inside text. In UTF-8, a byte that
// does not begin a complete, shortest-form sequence of a valid code point reads as the Latin-1
// character of its own value, so that no byte is ever dropped.
char32_t NextNativeChar(const std::string& text, size_t& pos, TNativeText form = NativeText);
