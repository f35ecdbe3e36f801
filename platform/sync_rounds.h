// Rounds of one sync that covers many files: a file whose data are written
// takes a ticket, and waits before it takes its name until a sync begun
// after its ticket was given has ended. Whichever thread waits first runs
// the sync; the others that wait meanwhile wait for it, and every file
// written before it began is covered by it at once. So a run of many small
// copies costs one sync per batch of them, not one per file. Served by a
// thread of its own (Serve), the syncs run beside the thread that names
// the copies, which then only waits where its next copy is not covered yet.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quenda::platform {

class SyncRounds {
 public:
  // sync makes every file system noted durable; 0 or the system error code.
  // It is told the last ticket it covers (every one given before it began).
  explicit SyncRounds(std::function<uint32_t(uint64_t upto)> sync) : sync_(std::move(sync)) {}

  // A ticket for data written until now (their file is complete).
  uint64_t Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++written_;
  }
  // The ticket of the data written last, 0 when none: a file that only
  // links to written data (another name of a copy) waits for it.
  uint64_t Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

  // Blocks until the data of ticket are covered by a sync that has ended;
  // 0, or the error of the sync that covered them. Without a thread that
  // serves the rounds, the first thread that waits runs the sync.
  uint32_t Wait(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (covered_ < ticket) {
      if (served_) {
        // Asked for on every turn: the thread that serves the rounds may
        // have begun only while this one waited for a round run by another.
        if (wanted_ < ticket) {
          wanted_ = ticket;
          wanted_changed_.notify_one();
        }
        ended_.wait(lock);
      } else if (syncing_) {
        ended_.wait(lock);
      } else {
        // This thread runs the round: it covers everything written so far.
        RunRound(lock);
      }
    }
    for (const Failed& failed : failed_) {
      if (ticket > failed.from && ticket <= failed.to) return failed.error;
    }
    return 0;
  }

  // A sync of everything written so far, also when every ticket is
  // covered (what was placed since needs its names on the disk too): the
  // end of a run. 0, or the error of this sync or of an earlier one.
  uint32_t WaitAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The sync under way may have begun before the last names were given.
    while (syncing_) ended_.wait(lock);
    RunRound(lock);
    return failed_.empty() ? 0 : failed_.back().error;
  }

  // Runs the syncs that waits ask for, one after the other, on the calling
  // thread (a thread of its own) until Stop.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    served_ = true;
    for (;;) {
      wanted_changed_.wait(lock, [this] { return stopped_ || (wanted_ > covered_ && !syncing_); });
      if (stopped_) break;
      RunRound(lock);
    }
    served_ = false;
    ended_.notify_all();
  }
  // Asks the thread that serves the rounds for one that covers ticket,
  // without waiting for it; nothing where no thread serves them.
  void Ask(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!served_ || covered_ >= ticket) return;
    if (wanted_ < ticket) wanted_ = ticket;
    wanted_changed_.notify_one();
  }

  // Ends Serve; the waits run their syncs themselves again.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wanted_changed_.notify_all();
  }
  // Whether a thread serves the rounds now.
  bool Served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }

  // Whether a sync that has ended covers ticket.
  bool Covered(uint64_t ticket) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return covered_ >= ticket;
  }

  // How many syncs have run.
  uint64_t Syncs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
  }

 private:
  // One sync, with the lock held on entry and on return (not during it).
  void RunRound(std::unique_lock<std::mutex>& lock) {
    syncing_ = true;
    const uint64_t from = covered_;
    const uint64_t to = written_;
    lock.unlock();
    uint32_t error = 0;
    try {
      error = sync_(to);
    } catch (...) {
      lock.lock();
      syncing_ = false;
      ended_.notify_all();
      throw;
    }
    lock.lock();
    syncing_ = false;
    ++syncs_;
    covered_ = to;
    if (error != 0) failed_.push_back(Failed{from, to, error});
    ended_.notify_all();
    // A wait that came while this round ran asks for the next one.
    wanted_changed_.notify_one();
  }
  struct Failed {
    uint64_t from;  // tickets after this one,
    uint64_t to;    // up to this one
    uint32_t error;
  };
  std::function<uint32_t(uint64_t)> sync_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::condition_variable wanted_changed_;
  uint64_t wanted_ = 0;  // the highest ticket waited for

  bool served_ = false;
  bool stopped_ = false;
  uint64_t written_ = 0;
  uint64_t covered_ = 0;
  bool syncing_ = false;
  uint64_t syncs_ = 0;
  std::vector<Failed> failed_;
};

}  // namespace quenda::platform
