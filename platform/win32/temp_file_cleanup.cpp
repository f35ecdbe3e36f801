// What the registry of temporary files needs of Windows: paths in the
// system's long form made ahead, and their removal from the console's
// control handler, which runs on a thread of its own.
#include <string>

#include "platform/errors.h"
#include "platform/temp_file_registry.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/temp_locks.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

struct NativePath {
  std::wstring wide;
};

void SetNativePath(NativePath*& native, TextView path) {
  if (native == nullptr) native = new NativePath;
  native->wide = win32::SystemPath(path);
}

void DeleteNativePath(NativePath* path) { delete path; }

bool RemoveNativePath(const NativePath& path) {
  // A locked file refuses every other open for deletion: it goes through
  // its lock. (A file that the copy engine makes anew has no lock then.)
  bool removed = false;
  if (win32::UseTempLock(path.wide, [&removed](HANDLE lock) { removed = win32::RemoveOpen(lock) == kErrSuccess; })) {
    return removed;
  }
  return DeleteFileW(path.wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void PauseForCreation() { SwitchToThread(); }

// The control handler is no interruption of a thread: nothing to hold off.

}  // namespace quenda::platform
