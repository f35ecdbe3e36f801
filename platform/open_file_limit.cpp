/*
 * Keeps one process-wide number that threads may store and load concurrently.
 */
#include "platform/open_file_limit.h"

#include <atomic>

namespace quenda::platform {

namespace {

std::atomic<size_t> g_open_file_limit{0};

}  // namespace

// Relaxed order is enough: the number publishes no other data.
size_t OpenFileLimit() { return g_open_file_limit.load(std::memory_order_relaxed); }

void NoteOpenFileLimit(size_t limit) { g_open_file_limit.store(limit, std::memory_order_relaxed); }

}  // namespace quenda::platform
