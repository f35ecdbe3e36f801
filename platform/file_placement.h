// Whole-file operations of the temporary file: placing a finished file
// under its final name, and removing one. The program itself goes through
// TempFile (platform/temp_file.h).
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// Puts the file source in place of target (replacing an existing file).
uint32_t ReplaceWith(TextView source, TextView target);

// Gives the file source the name target only where nothing stands at that
// name yet, in one step, so that a file made there meanwhile by anyone is
// never replaced: kErrAlreadyExists when something stands there (a file, a
// folder or a link), otherwise 0 or the system error code.
uint32_t PlaceNew(TextView source, TextView target);

// Removes a file; 0 or the system error code.
uint32_t RemoveFile(TextView path);

}  // namespace quenda::platform
