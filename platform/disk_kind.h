// What kind of medium a path lies on, as far as it decides how copies go.
#pragma once

#include "common/text.h"

namespace quenda::platform {

// Whether path lies on a disk that must seek to go from one place to
// another (a spinning disk): there the data of two large files moved at once
// only slow each other down. A RAM disk, a solid-state disk, a share or an
// image on one of them does not; where it cannot be told, it is taken to.
bool SeeksBetweenFiles(TextView path);

}  // namespace quenda::platform
