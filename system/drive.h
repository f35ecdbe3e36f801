// Drive readiness: whether the drive that holds a path answers at all.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

// Total size of the drive that holds the path; -1 when it gives no answer.
int64_t DriveSize(TextView path);
bool DriveReady(TextView path);

}  // namespace quenda
