// Waits on a share that went away for a moment (Wi-Fi, a NAS waking up, a
// VPN reconnecting): a copy that meets such an error pauses and is tried
// again, with pauses that grow (1, 2, 4, 8, 16, 30, 30 ... seconds) until
// the run's wait (two minutes unless /W says otherwise) has run out since
// the share went away. While it is away no new copy starts, and copies
// under way that meet it wait for the one that tries. A share that stays
// away is given up: the file that waited fails with its reason, and the
// next copy that meets it ends the run with one message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/text.h"

namespace quenda {

// How long a run waits for a share by default, in seconds.
constexpr int kDefaultShareWaitSeconds = 120;
// The longest /W the program takes: one day.
constexpr int kMostShareWaitSeconds = 86400;
// How long a file that another program holds is waited for, unless the
// run's wait is shorter: such a file is mostly held for long (an open
// document, a database), and each would hold up the run on its own.
constexpr int64_t kHeldFileWaitMs = 10000;

// Program codes, beside the system's, of a copy that met a share already
// given up: the run ends at it. The side that went away is told apart.
constexpr uint32_t kErrTargetGone = 0x20000001;
constexpr uint32_t kErrSourceGone = 0x20000002;
inline bool IsShareGivenUp(uint32_t error) { return error == kErrTargetGone || error == kErrSourceGone; }

// The pause before the next try after `tries` tries have failed, in
// milliseconds: 1, 2, 4, 8, 16 seconds, then 30 seconds each.
int64_t PauseAfterTries(int tries);

// The time and the waits of the gate; the tests give one whose time moves
// only when it is waited on.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Milliseconds from any fixed point.
  virtual int64_t NowMs() = 0;
  // Waits on wake up to ms (lock held, released meanwhile); may return
  // earlier, when woken.
  virtual void WaitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, int64_t ms) = 0;
};
WaitClock& SteadyWaitClock();

// Told when a wait for the share begins and when it ends, on the thread of
// the copy that waits; and, on the job's thread, whenever the job looks
// at the wait (Shown).
struct ShareWaitReport {
  // file: the file another program holds; empty for a share.
  std::function<void(uint32_t error, int64_t total_ms, TextView file)> begins;
  // held: the wait of a file another program held.
  std::function<void(bool back, int64_t waited_ms, bool held)> ends;
  std::function<void()> looked;
};

// What the display shows while the share is away.
struct ShareWaitShown {
  bool waiting = false;
  int64_t waited_ms = 0;
  uint32_t error = 0;  // what the share answered when it went away
};

// The one gate of a run, shared by every copy under way.
class ShareGate {
 public:
  // total_ms: how long the run waits for a share that went away; 0 waits
  // not at all.
  explicit ShareGate(int64_t total_ms, WaitClock& clock = SteadyWaitClock(), ShareWaitReport report = {});

  enum class Verdict {
    kGoOn,       // go on (try again)
    kStopped,    // the copy's stop was set, or the run ends: stop
    kGiveUp,     // the wait ran out on this copy: it fails with its error
    kGivenUp,    // the share was given up before: the run ends at this copy
  };

  // Before a copy begins: waits while the share is away. kGoOn or kStopped.
  Verdict BeforeCopy(const std::atomic<bool>& stop);

  // A copy met an error that says the share went away: waits until the
  // copy is to be tried again (kGoOn). The first copy to meet it tries;
  // the others wait until it has tried with success or the wait ran out.
  Verdict ShareLost(const std::atomic<bool>& stop, uint32_t error);

  // A copy met a file another program holds (error): waits on its own,
  // with its own count of tries and its own start (tries 0 on the first
  // call), for at most kHeldFileWaitMs or the run's wait where shorter.
  // The wait is reported as one of the share's, naming the file.
  Verdict FileHeld(const std::atomic<bool>& stop, uint32_t error, int& tries, int64_t& since_ms,
                   TextView file = {});
  // The held file's try after such a wait has reached it (freed: it was let
  // go): the end of its wait is reported.
  void FileHeldEnds(int tries, int64_t since_ms);

  // How often the share has gone away so far: taken before a try, and
  // handed to Answered with its answer.
  uint64_t Losses() const { return losses_.load(std::memory_order_acquire); }
  // A try has reached the share (with success, or with an error of its
  // own): it is back. Costs nothing while the share has not gone away. A
  // try that began before the share went away (losses_before: Losses() at
  // its start) says nothing of the share now: its answer is not taken.
  void Answered(uint64_t losses_before);
  void Answered() { Answered(Losses()); }

  // Whether the share is away or was given up now: nothing is to be done
  // that would have to wait for it.
  bool Troubled() const { return troubled_.load(std::memory_order_acquire); }

  // The run ends: every wait ends at once (kStopped), and none begins.
  void Abandon();

  ShareWaitShown Shown();

 private:
  // With the lock held: waits up to ms unless stopped; false when stopped.
  bool Pause(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop, int64_t ms);
  bool Stopped(const std::atomic<bool>& stop) const {
    return abandoned_ || stop.load(std::memory_order_relaxed);
  }

  const int64_t total_ms_;
  const int64_t held_ms_;  // the wait for a file another program holds
  WaitClock& clock_;
  const ShareWaitReport report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Set while the share is away or has been given up: the only thing a
  // copy looks at while all goes well.
  std::atomic<bool> troubled_{false};
  std::atomic<uint64_t> losses_{0};  // times the share went away
  bool away_ = false;        // the share went away and is waited for
  bool trying_ = false;      // a copy waits to try it again
  bool given_up_ = false;    // the wait ran out and the share has not come back
  bool abandoned_ = false;
  bool reported_ = false;    // a begin was reported (and its end is due)
  int64_t since_ms_ = 0;     // when it went away
  int tries_ = 0;            // tries failed since
  uint32_t error_ = 0;       // the error it went away with
};

}  // namespace quenda
