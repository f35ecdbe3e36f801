// Runs the copies of a run, several at once where that pays: a copy whose
// target name is settled goes to a worker, which touches no console, and
// comes back as the file's outcome. The copy job decides and reports on its
// own thread; the runner only copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/file_outcome.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

// One file to copy, its target name settled.
struct CopyTask {
  uint64_t id = 0;
  Text source;
  Text target;
  bool replaces = false;  // a file is known to stand at target
  // Given back by a worker: a large file waiting for the large-file lane.
  bool large = false;
  // Shared with the job while the copy runs: its progress, and its stop.
  std::shared_ptr<CopyControl> control = std::make_shared<CopyControl>();
};

struct CopyDone {
  uint64_t id = 0;
  FileOutcome outcome = FileOutcome::kDataFailed;
};

class CopyRunner {
 public:
  virtual ~CopyRunner() = default;
  // How many copies may be handed over and not yet answered: those being
  // copied and those waiting for a worker.
  virtual size_t Capacity() const = 0;
  // Hands a copy over; the caller never has more than Capacity() of them.
  virtual void Start(CopyTask task) = 0;
  // Takes back the copies handed over that no worker has begun; answers
  // their ids. They are never answered by WaitForOne. (A large file given
  // back to wait for the lane has begun: it stays.)
  virtual std::vector<uint64_t> DropWaiting() = 0;
  // Waits until one of the copies under way has finished and answers it
  // in done; false when timeout_ms (when not negative; 0 does not wait) ran
  // out first.
  virtual bool WaitForOne(CopyDone& done, int timeout_ms) = 0;
  // Like WaitForOne, but waits until `count` copies have finished, or every
  // copy under way has: the job then takes their outcomes at once (the rest
  // with WaitForOne(done, 0)) instead of waking for each one.
  virtual bool WaitForSome(CopyDone& done, size_t count, int timeout_ms) {
    (void)count;
    return WaitForOne(done, timeout_ms);
  }
};

// Copies on `workers` threads through file_system; large files one at a
// time (see LargeFileLane): a worker whose large file finds the lane held
// gives it back and copies other files meanwhile, and the worker leaving the
// lane goes on with the next large one itself, so that no worker sleeps on
// the lane and none has to be woken for it. A few copies per worker wait
// handed over, so that neither side waits for the other on every file. The
// destructor lets the copies handed over finish.
std::unique_ptr<CopyRunner> MakeThreadRunner(FileSystem& file_system, size_t workers);

// Copies on the calling thread, one at a time, when the job waits for it:
// for a run that shows no progress and hears no key, where handing each
// file to another thread would only cost time.
std::unique_ptr<CopyRunner> MakeInlineRunner(FileSystem& file_system);

// The number of copies under way at once: QUENDA_JOBS when it holds a
// number from 1 on, otherwise the default for this machine.
size_t CopyJobsWanted();

}  // namespace quenda
