/*
 * Holds copies back for a limited time while a share is away or a file is held, and tells each
 * whether to go on, stop or give up. The first copy to lose the share opens an outage for all; one
 * copy at a time sits out a growing pause and then goes to try, while the others wait. Answered
 * ends the outage, or the time limit does. State is kept under one mutex, with atomics letting
 * undisturbed copies pass without it.
 */
#include "app/share_wait.h"

#include <algorithm>
#include <chrono>

namespace quenda {

namespace {

// A wait looks at the copy's stop this often, in milliseconds: Escape
// ends a wait within a tenth of a second even where nobody wakes it.
constexpr int64_t kStopLookMs = 100;

constexpr int64_t kFirstPauseMs = 1000;
constexpr int64_t kLongestPauseMs = 30000;

class SteadyClock : public WaitClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void WaitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, int64_t ms) override {
    wake.wait_for(lock, std::chrono::milliseconds(ms));
  }
};

}  // namespace

// Doubles from one second: 0 tries give 1000 ms, 4 give 16000, and 5 would give 32000 but are cut
// to 30000. Stopping at the limit also keeps a large count from overflowing.
int64_t PauseAfterTries(int tries) {
  int64_t pause = kFirstPauseMs;
  for (int i = 0; i < tries && pause < kLongestPauseMs; ++i) pause *= 2;
  return std::min(pause, kLongestPauseMs);
}

WaitClock& SteadyWaitClock() {
  static SteadyClock clock;
  return clock;
}

// A negative total counts as 0. held_ms_ is computed from total_ms_, which must therefore be
// declared before it.
ShareGate::ShareGate(int64_t total_ms, WaitClock& clock, ShareWaitReport report)
    : total_ms_(total_ms < 0 ? 0 : total_ms),
      held_ms_(std::min(total_ms_, kHeldFileWaitMs)),
      clock_(clock),
      report_(std::move(report)) {}

bool ShareGate::Pause(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop, int64_t ms) {
  const int64_t until = clock_.NowMs() + ms;
  // A wake-up may be meant for another copy, so the clock is asked again each time. The caller's
  // lock is released during each wait.
  for (int64_t now = clock_.NowMs(); now < until; now = clock_.NowMs()) {
    if (Stopped(stop)) return false;
    clock_.WaitFor(wake_, lock, std::min(until - now, kStopLookMs));
  }
  return !Stopped(stop);
}

ShareGate::Verdict ShareGate::BeforeCopy(const std::atomic<bool>& stop) {
  if (!troubled_.load(std::memory_order_acquire)) return Verdict::kGoOn;
  std::unique_lock<std::mutex> lock(mutex_);
  // No copy starts while the share is away: it would only fail.
  while (away_ && !given_up_) {
    if (Stopped(stop)) return Verdict::kStopped;
    clock_.WaitFor(wake_, lock, kStopLookMs);
  }
  // After a give-up copies are let through too; one that loses the share again gets kGivenUp from
  // ShareLost.
  return stop.load(std::memory_order_relaxed) ? Verdict::kStopped : Verdict::kGoOn;
}

ShareGate::Verdict ShareGate::ShareLost(const std::atomic<bool>& stop, uint32_t error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (given_up_) return Verdict::kGivenUp;
  if (Stopped(stop)) return Verdict::kStopped;
  if (!away_) {
    away_ = true;
    // Counted once per outage, not per failing copy, so that Answered can recognise an answer
    // older than the outage.
    losses_.fetch_add(1, std::memory_order_acq_rel);
    error_ = error;
    troubled_.store(true, std::memory_order_release);
    since_ms_ = clock_.NowMs();
    tries_ = 0;
    if (total_ms_ > 0 && report_.begins) {
      reported_ = true;
      report_.begins(error, total_ms_, {});
    }
  }
  // One copy tries the share at a time; the others wait for its answer.
  for (;;) {
    if (given_up_) return Verdict::kGivenUp;
    if (!away_) return Verdict::kGoOn;
    if (Stopped(stop)) return Verdict::kStopped;
    if (!trying_) break;
    clock_.WaitFor(wake_, lock, kStopLookMs);
  }
  trying_ = true;
  const int64_t end = since_ms_ + total_ms_;
  const int64_t now = clock_.NowMs();
  // The limit runs from the first loss, for all copies together. With 5000 ms and tries that fail
  // at once, they come at 1 and 3 seconds; the next pause is cut at 5, where the wait is given up.
  const int64_t until = std::min(end, now + PauseAfterTries(tries_));
  for (int64_t at = now; at < until && away_; at = clock_.NowMs()) {
    if (Stopped(stop)) {
      trying_ = false;
      wake_.notify_all();  // another copy takes over the tries
      return Verdict::kStopped;
    }
    clock_.WaitFor(wake_, lock, std::min(until - at, kStopLookMs));
  }
  trying_ = false;
  if (!away_) return given_up_ ? Verdict::kGivenUp : Verdict::kGoOn;  // it came back meanwhile
  if (clock_.NowMs() >= end) {
    // This copy gets kGiveUp, the waiting ones kGivenUp. Clearing away_ releases those held in
    // BeforeCopy.
    given_up_ = true;
    away_ = false;
    if (reported_ && report_.ends) report_.ends(false, clock_.NowMs() - since_ms_, false);
    reported_ = false;
    wake_.notify_all();
    return Verdict::kGiveUp;
  }
  ++tries_;
  return Verdict::kGoOn;
}

// tries and since_ms belong to the caller, one pair per file, with tries at 0 for the first call.
// Other copies are not held back.
ShareGate::Verdict ShareGate::FileHeld(const std::atomic<bool>& stop, uint32_t error, int& tries, int64_t& since_ms,
                                       TextView file) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Stopped(stop)) return Verdict::kStopped;
  const int64_t now = clock_.NowMs();
  if (tries == 0) {
    since_ms = now;
    if (held_ms_ > 0 && report_.begins) report_.begins(error, held_ms_, file);
  }
  const int64_t end = since_ms + held_ms_;
  if (now >= end) {
    if (held_ms_ > 0 && report_.ends) report_.ends(false, now - since_ms, true);
    return Verdict::kGiveUp;
  }
  if (!Pause(lock, stop, std::min(end, now + PauseAfterTries(tries)) - now)) return Verdict::kStopped;
  ++tries;
  return Verdict::kGoOn;
}

void ShareGate::FileHeldEnds(int tries, int64_t since_ms) {
  // With tries at 0 no pause was completed, so no end is reported.
  if (tries == 0 || held_ms_ == 0 || !report_.ends) return;
  std::lock_guard<std::mutex> lock(mutex_);
  report_.ends(true, clock_.NowMs() - since_ms, true);
}

void ShareGate::Answered(uint64_t losses_before) {
  if (!troubled_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller read the count before its request. If it was 3 then and is 4 now, the share was
  // lost in between and this answer proves nothing.
  if (losses_before != losses_.load(std::memory_order_relaxed)) return;
  if (reported_ && report_.ends) report_.ends(true, clock_.NowMs() - since_ms_, false);
  reported_ = false;
  away_ = false;
  // A share that answers again gets its full waiting time at the next loss.
  given_up_ = false;
  troubled_.store(false, std::memory_order_release);
  wake_.notify_all();
}

void ShareGate::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  wake_.notify_all();
}

ShareWaitShown ShareGate::Shown() {
  // Called without the mutex, and even when nothing is wrong.
  if (report_.looked) report_.looked();
  if (!troubled_.load(std::memory_order_acquire)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return ShareWaitShown{away_, away_ ? clock_.NowMs() - since_ms_ : 0, error_};
}

}  // namespace quenda
