// The size of a drive.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// Total size in bytes of the drive whose root folder is given, as available
// to the calling user; -1 when the drive gives no answer. A drive without
// medium answers so at once: the system does not ask the user about it.
int64_t DiskTotalSize(TextView root);

}  // namespace quenda::platform
