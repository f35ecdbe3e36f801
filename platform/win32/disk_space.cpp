// The size of a drive on Windows.
#include "platform/disk_space.h"

#include <string>

#include "platform/win32/win32_util.h"

namespace quenda::platform {

int64_t DiskTotalSize(TextView root) {
  std::wstring folder = win32::Wide(root);
  if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
  // The error mode set at start-up lets a drive without medium fail
  // quietly instead of asking the user.
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  BOOL ok = GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free);
  return ok ? static_cast<int64_t>(total.QuadPart) : -1;
}

}  // namespace quenda::platform
