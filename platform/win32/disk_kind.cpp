// On Windows the volume's disk is asked whether it has a seek penalty
// (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty); a disk
// that does not answer is taken to seek.
#include "platform/disk_kind.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/win32/win32_util.h"

namespace quenda::platform {

bool SeeksBetweenFiles(TextView path) {
  wchar_t volume[MAX_PATH + 1] = {};
  const std::wstring full = win32::FullPath(win32::Wide(path));
  if (full.empty() || !GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) return true;
  std::wstring device = volume;
  while (!device.empty() && device.back() == L'\\') device.pop_back();
  // "C:" -> "\\.\C:"; a share has no disk of its own and does not seek.
  if (device.size() != 2 || device[1] != L':') return device.rfind(L"\\\\", 0) != 0;
  const std::wstring name = L"\\\\.\\" + device;
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  const BOOL asked = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                                     sizeof penalty, &returned, nullptr);
  CloseHandle(handle);
  return !asked || returned < sizeof penalty || penalty.IncursSeekPenalty != FALSE;
}

}  // namespace quenda::platform
