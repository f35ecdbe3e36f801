#include "app/durable_wait.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace quenda {

namespace {

// How often, in milliseconds, the wait hears Escape and Ctrl+C.
constexpr int kPollTick = 100;

// What the syncing thread and the waiting one share; the thread keeps it
// alive when the wait is given up.
struct Shared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  uint32_t error = 0;
};

}  // namespace

DurableWait WaitUntilDurable(std::function<uint32_t()> durability, StatusPrinter& printer,
                             const std::function<bool()>& stop, uint32_t& error) {
  error = 0;
  if (!durability) return DurableWait::kDone;
  auto shared = std::make_shared<Shared>();
  std::thread syncing = platform::StartWorkerThread([shared, durability = std::move(durability)] {
    const uint32_t result = durability();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->error = result;
    shared->done = true;
    shared->ended.notify_all();
  });
  printer.Flushing(true);
  bool given_up = false;
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->done) {
      if (shared->ended.wait_for(lock, std::chrono::milliseconds(kPollTick)) == std::cv_status::no_timeout) continue;
      lock.unlock();
      given_up = stop();
      lock.lock();
      if (given_up) break;
    }
    if (!given_up) error = shared->error;
  }
  printer.Flushing(false);
  if (given_up) {
    // The sync goes on; the process may end before it does.
    syncing.detach();
    return DurableWait::kGivenUp;
  }
  syncing.join();
  return error == 0 ? DurableWait::kDone : DurableWait::kFailed;
}

}  // namespace quenda
