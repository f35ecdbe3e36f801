// Errors that say a file's other side is away for the moment rather than
// that the copy is wrong: a share or network drive that dropped its
// connection, a file system that does not answer, a file another program
// holds. Such a copy is worth trying again after a pause.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

enum class PassingError {
  kNone,      // an error of the copy itself: trying again changes nothing
  kShareGone,  // the drive or share of path does not answer (all its files alike)
  kFileHeld,   // this one file is held by another program
};

// Whether path lies on a file system of another machine or process (a
// share, NFS, a FUSE file system), or on one that does not answer at all:
// the nearest folder above a path that is not there tells.
bool OnRemoteFileSystem(TextView path);

// What a system error code met on path tells. EIO counts as a share gone
// only on a network or FUSE file system (or one that no longer answers at
// all), not on a local disk, where it means a damaged medium.
PassingError ClassifyPassingError(uint32_t error, TextView path);

}  // namespace quenda::platform
