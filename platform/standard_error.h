// The last report of the program, on standard error.
#pragma once

#include "common/text.h"

namespace quenda::platform {

// Writes a line to standard error, for what cannot go to standard output.
void WriteStandardError(TextView line);

}  // namespace quenda::platform
