// The size of the one drive of a POSIX system, "\" ("/").
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "platform/paths.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

int64_t DiskTotalSize(TextView root) {
  // Drive letters and shares name no drive here; the one drive is "\".
  if (IsDriveColon(root, 1) || posix::IsSharePath(root)) return -1;
  const std::string system_root = root.empty() ? std::string("/") : posix::ToSystemPath(root);
  struct statvfs info {};
  if (statvfs(system_root.c_str(), &info) != 0) return -1;
  const unsigned long long total =
      static_cast<unsigned long long>(info.f_blocks) * static_cast<unsigned long long>(info.f_frsize);
  return total > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
}

}  // namespace quenda::platform
