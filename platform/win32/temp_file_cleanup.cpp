// What the registry of temporary files needs of Windows: paths in the
// system's long form made ahead, and their removal from the console's
// control handler, which runs on a thread of its own.
#include <string>

#include "platform/temp_file_registry.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

struct NativePath {
  std::wstring wide;
};

NativePath* NewNativePath(TextView path) { return new NativePath{win32::SystemPath(path)}; }

void DeleteNativePath(NativePath* path) { delete path; }

bool RemoveNativePath(const NativePath& path) {
  return DeleteFileW(path.wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void PauseForCreation() { SwitchToThread(); }

// The control handler is no interruption of a thread: nothing to hold off.

}  // namespace quenda::platform
