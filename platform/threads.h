// Threads of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace quenda::platform {

// Starts a thread that takes none of the signals meant for the process
// (Ctrl+C, termination, the terminal's stop and resize): the main thread
// handles those at once, whatever the other threads are waiting for.
std::thread StartWorkerThread(std::function<void()> body);

// The processors this process may run on at once: those it is bound to
// (its affinity), no more than its share of processor time grants (the
// quota of a container or control group), at least 1. A machine's own
// count overstates it where the process has only part of the machine.
size_t UsableProcessors();

}  // namespace quenda::platform
