// Worker threads on Windows.
#include "platform/threads.h"

namespace quenda::platform {

// Windows has no signals: the console's events come on a thread of their own.
std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quenda::platform
