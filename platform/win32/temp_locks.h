// The locks of this process's temporary files on Windows, by path: a handle
// of each file with delete access and without delete shared, so that no
// other process can remove or rename the file while a copy writes it, and
// another run tells a copy under way from a file a killed run left behind.
// The placement and the removal of a locked file go through its lock.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win32_util.h"

namespace quenda::platform::win32 {

// Calls use with the lock handle of the temporary file at system_path (the
// system's form of its path) while nobody else can let the lock go; false
// without a call where no lock of the process holds that file.
bool UseTempLock(const std::wstring& system_path, const std::function<void(HANDLE lock)>& use);

// Lets go of the lock of the file at system_path for a while (the system's
// copy engine makes the file anew by its name); ResumeTempLock holds the
// file again by the handle given (which the lock then owns). Nothing
// happens where no lock holds that file.
void SuspendTempLock(const std::wstring& system_path);
void ResumeTempLock(const std::wstring& system_path, HANDLE lock);

// The access and sharing of a lock.
constexpr ACCESS_MASK kTempLockAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kTempLockSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace quenda::platform::win32
