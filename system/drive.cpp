#include "system/drive.h"

#include "platform/disk_space.h"
#include "platform/error_mode.h"
#include "platform/paths.h"
#include "system/path_parts.h"

namespace quenda {

int64_t DriveSize(TextView path) {
  // No system dialog for a drive without medium while the drive is asked.
  const platform::ScopedErrorMode no_dialog(platform::kSemFailCriticalErrors);
  const Text root = WithTrailingDelimiter(DrivePart(platform::FullPathName(path)));
  return platform::DiskTotalSize(root);
}

bool DriveReady(TextView path) { return DriveSize(path) >= 0; }

}  // namespace quenda
