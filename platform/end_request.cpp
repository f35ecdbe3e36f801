#include "platform/end_request.h"

#include <atomic>

namespace quenda::platform {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_end_requested{false};
std::atomic<bool> g_heard{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool EndRequested() { return g_end_requested.load(std::memory_order_relaxed); }

bool RequestEnd() { return g_end_requested.exchange(true); }

void HearEndRequests(bool heard) { g_heard.store(heard); }

bool EndRequestsHeard() { return g_heard.load(); }

}  // namespace quenda::platform
