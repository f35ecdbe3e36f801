// Worker threads on Windows.
#include "platform/threads.h"

#include "platform/win32/win32_util.h"

namespace quenda::platform {

// Windows has no signals: the console's events come on a thread of their own.
std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

size_t UsableProcessors() {
  // The processors of the process's affinity (within its processor group).
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  size_t count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  if (count == 0) count = std::thread::hardware_concurrency();
  return count < 1 ? 1 : count;
}

}  // namespace quenda::platform
