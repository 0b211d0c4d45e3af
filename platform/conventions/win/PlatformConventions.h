#pragma once

// The conventions of Windows, which the build chooses for its target system.

// The folder separator.
inline constexpr char PathDelim = '\\';
// What ends a drive name in a path: "C:name" is a name on drive C.
inline constexpr char DriveDelim[] = ":";
// Native text is Windows-1252: one character per byte.
inline constexpr bool NativeTextIsUtf8 = false;
