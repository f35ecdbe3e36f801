// Parts of a path text: folder part, file-name part, extension, drive part.
#pragma once

#include "platform/text.h"

namespace quenda {

// Everything up to and including the last "\" or ":".
Text FolderPart(TextView path);
// Everything after the last "\" or ":"; empty when the path ends with one.
Text FileNamePart(TextView path);
// From the last "." to the end, when that "." stands after the last "\" and
// ":"; otherwise empty.
Text ExtensionPart(TextView path);
// "c:" for a drive path, "\\server\share" for a share path, else empty.
Text DrivePart(TextView path);
// The path with "\" appended unless it already ends with one.
Text WithTrailingDelimiter(TextView path);
// Upper-cased comparison of two paths.
bool SamePath(TextView a, TextView b);

}  // namespace quenda
