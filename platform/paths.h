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

}  // namespace quenda::platform
