#pragma once

// The conventions of Linux, which the build chooses for its target system.

// The folder separator.
inline constexpr char PathDelim = '/';
// What ends a drive name in a path: Linux has no drives in its paths.
inline constexpr char DriveDelim[] = "";
// Native text is UTF-8.
inline constexpr bool NativeTextIsUtf8 = true;
