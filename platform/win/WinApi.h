#pragma once
// windows.h for the Windows backend. Its macros CopyFile and DeleteFile would rename the methods
// of IFileSystem in every file that sees them, so they are removed; the backend calls the "A"
// functions by their own names.
#include <windows.h>

#undef CopyFile
#undef DeleteFile
