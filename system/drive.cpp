/*
 * Asks for the total size of a path's drive; a size of zero still counts as ready.
 */
#include "system/drive.h"

#include "platform/disk_space.h"
#include "platform/paths.h"
#include "system/path_parts.h"

namespace quenda {

int64_t DriveSize(TextView path) {
  const Text root = WithTrailingDelimiter(DrivePart(platform::FullPathName(path)));
  return platform::DiskTotalSize(root);
}

bool DriveReady(TextView path) { return DriveSize(path) >= 0; }

}  // namespace quenda
