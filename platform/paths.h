// Path texts by the system's rules: full paths, drive parts, equality and
// device names. Paths are texts with "\" as delimiter on every platform;
// the layer turns them into the system's form at the call.
#pragma once

#include <cstddef>

#include "common/text.h"

namespace quenda::platform {

// The system's full path of a text against the current folder, "." and ".."
// resolved, a trailing "\" kept; the path need not exist.
Text FullPathName(TextView path);

// Whether the ":" at position index of a path ends a drive part. On Windows
// every ":" does (names hold none). On POSIX, where ":" is a plain character
// of names, only the one after a drive letter that begins the path ("c:\x",
// "c:x").
bool IsDriveColon(TextView path, size_t index);

// Whether paths begin with a drive (Windows: "c:\x", "\\server\share");
// on POSIX a full path begins with "\" alone, and the shell takes a "\"
// only in quotes.
bool PathsHaveDrives();

// Whether two path texts name the same entry by the file system's rule:
// case-free on Windows, exact on POSIX ("in" and "IN" are two folders there).
bool SamePath(TextView a, TextView b);

// Whether the file system compares the names in folder (an existing folder)
// without letter case: FAT, exFAT and Windows shares do, as does Windows
// unless a folder says otherwise. Asks the file system; true where Windows
// cannot tell.
bool IgnoresLetterCase(TextView folder);

// Whether a file name names a device instead of a file where the system
// reserves such names (CON, NUL, COM1 ... on Windows, with or without an
// extension); writing "into" one would lose the data.
bool IsDeviceName(TextView name);

// The first character of a file name that the file system of folder (an
// existing folder) cannot hold in a name, or 0 when it can hold them all.
// Windows: control characters and < > : " / \ | ? *. POSIX: NUL and "/",
// and on FAT, exFAT and Windows shares also what Windows refuses.
char16_t CharacterNotHeld(TextView folder, TextView name);

// The longest file name a folder can hold: 255 UTF-16 units on Windows,
// 255 bytes of its UTF-8 form on POSIX (NAME_MAX).
constexpr size_t kLongestName = 255;
// The length of a name in those units.
size_t NameLength(TextView name);

}  // namespace quenda::platform
