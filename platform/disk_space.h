// The size of a drive.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// Total size in bytes of the drive whose root folder is given, as available
// to the calling user; -1 when the drive gives no answer. The caller sets
// the error mode that keeps the system from asking about a missing medium.
int64_t DiskTotalSize(TextView root);

}  // namespace quenda::platform
