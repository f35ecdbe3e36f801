// The copy of one file's data, last-write time and attributes, over the
// platform layer. Touches no console: the caller reports the outcome.
#pragma once

#include "app/file_outcome.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

// Copies source to target through a temporary file beside the target, which
// takes the target's place only when every byte has arrived; then the
// last-write time and, when that was carried, the attributes. replaces: a
// file is known to stand at target (a protected one is made replaceable).
FileOutcome CopyFileData(TextView source, TextView target, bool replaces, CopyControl& control);

// What stands at a path, links followed; a file that another process holds
// locked counts as a file.
FileSystem::Kind KindAtPath(TextView path);

}  // namespace quenda
