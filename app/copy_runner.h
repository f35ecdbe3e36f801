// Runs the copies of a run, several at once where that pays: a copy whose
// target name is decided goes to a worker, which touches no console, and
// comes back staged (its data in a temporary file beside the target) or
// with why not. The job decides, places and reports on its own thread; the
// runner only copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

// Files from this size on are large: their data are not moved side by side
// with another large file's, since on one disk that only slows both down,
// and one whose target name is not settled looks at it first, so that its
// data are not copied in vain.
constexpr int64_t kLargeFileSize = int64_t{4} << 20;

// One file to copy.
struct CopyTask {
  uint64_t id = 0;
  Text source;
  Text target;
  bool settled = true;  // the job has tested the target name
  // Shared with the job while the copy runs: its progress, and its stop.
  std::shared_ptr<CopyControl> control = std::make_shared<CopyControl>();
  // A large file given back to wait for the large-file lane.
  bool large = false;
  // A large file that has looked and found its name free.
  bool looked = false;
};

struct CopyDone {
  enum class Result {
    kStaged,     // staged holds the data, time and attributes
    kNameTaken,  // a large file found its unsettled name taken: nothing copied
    kFailed,     // the data could not be copied
    kStopped,    // control.stop ended it
  };
  uint64_t id = 0;
  Result result = Result::kFailed;
  bool looked = false;  // the target name was looked at and found free
  uint32_t error = 0;   // kFailed: the system error code
  std::unique_ptr<FileSystem::Staged> staged;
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

// The one way for the data of large files: while one large file's data
// move, no other large file's do (a pool of depth one).
class LargeFileLane {
 public:
  virtual ~LargeFileLane() = default;
  // Takes the lane when it is free; false when another copy holds it.
  virtual bool TryEnter() = 0;
  virtual void Leave() = 0;
};

// Copies one task through file_system: opens the source; a large file whose
// name is not settled looks at its target first, then takes lane (when
// given). Answers false, with nothing done but the look, when the lane is
// held: the task is to be run again later. Whatever fails ends only this
// file.
bool RunCopyTask(FileSystem& file_system, CopyTask& task, LargeFileLane* lane, CopyDone& done);

// Starts a worker thread that runs body.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Copies on up to `workers` threads through file_system; large files one at
// a time: a worker whose large file finds the lane held gives it back and
// copies other files meanwhile, and the worker leaving the lane goes on
// with the next large one itself. A few copies per worker wait handed over,
// so that neither side waits for the other on every file. When not every
// thread can be started, it copies with those it has, or, with none, one
// file at a time on the calling thread. The destructor lets the copies
// handed over finish.
std::unique_ptr<CopyRunner> MakeThreadRunner(FileSystem& file_system, size_t workers,
                                             const ThreadStarter& start_thread = {});

// Copies on the calling thread, one at a time, when the job waits for it:
// for a run that shows no progress and hears no key, where handing each
// file to another thread would only cost time.
std::unique_ptr<CopyRunner> MakeInlineRunner(FileSystem& file_system);

// The most copies under way at once that QUENDA_JOBS may ask for.
constexpr long long kMaxCopyJobs = 64;

// The number of copies under way at once: setting (QUENDA_JOBS, nullptr when
// unset) when it holds a number from 1 to kMaxCopyJobs, otherwise the default
// for this machine or the most allowed; warning then says which is used.
size_t CopyJobsWanted(const char* setting, Text* warning = nullptr);

}  // namespace quenda
