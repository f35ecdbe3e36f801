// Parts of a path text: folder part, file-name part, extension, drive part.
#pragma once

#include "common/text.h"

namespace quenda {

// The delimiters are "\" and the ":" of a drive part (on POSIX only after a
// drive letter at the start; elsewhere ":" is part of a name).

// Everything up to and including the last delimiter.
Text FolderPart(TextView path);
// The same as a part of path itself, for a look that keeps no copy.
TextView FolderPartView(TextView path);
// Everything after the last delimiter; empty when the path ends with one.
Text FileNamePart(TextView path);
// From the last "." to the end, when that "." stands after the last
// delimiter; otherwise empty.
Text ExtensionPart(TextView path);
// "c:" for a drive path, "\\server\share" for a share path, and
// "\\?\UNC\server\share" for the same in the system's long form; else empty.
Text DrivePart(TextView path);
// The path with "\" appended unless it already ends with one.
Text WithTrailingDelimiter(TextView path);

}  // namespace quenda
