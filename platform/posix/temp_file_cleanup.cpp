// What the registry of temporary files needs of a POSIX system: paths as
// bytes made ahead, and their removal inside a signal handler.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/posix_util.h"
#include "platform/temp_file_registry.h"

namespace quenda::platform {

struct NativePath {
  std::string bytes;
};

void SetNativePath(NativePath*& native, TextView path) {
  if (native == nullptr) native = new NativePath;
  posix::ToSystemPath(path, native->bytes);
}

void DeleteNativePath(NativePath* path) { delete path; }

bool RemoveNativePath(const NativePath& path) { return unlink(path.bytes.c_str()) == 0 || errno == ENOENT; }

void PauseForCreation() { sched_yield(); }

}  // namespace quenda::platform
