// Threads of the program.
#pragma once

#include <functional>
#include <thread>

namespace quenda::platform {

// Starts a thread that takes none of the signals meant for the process
// (Ctrl+C, termination, the terminal's stop and resize): the main thread
// handles those at once, whatever the other threads are waiting for.
std::thread StartWorkerThread(std::function<void()> body);

}  // namespace quenda::platform
