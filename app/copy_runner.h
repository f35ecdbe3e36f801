// The copy runner: runs the data copies of a run, several at once where that
// pays. A copy goes to a worker, which opens the source and copies its data,
// time and attributes into a temporary file beside the target (staged), and
// reports back. Workers touch no console, look at no target name and place
// nothing: what is placed, and when, the job decides from its plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/file_system.h"
#include "common/text.h"
#include "platform/open_file_limit.h"
#include "platform/threads.h"

namespace quenda {

// Files from this size on are large: on a disk that seeks their data are not
// moved side by side with another large file's, since that only slows both
// down (elsewhere as many as the runner is told), and one whose target name
// is not settled is given back before its data
// are copied, so that the job can look at its name first and no data are
// copied in vain.
constexpr int64_t kLargeFileSize = int64_t{4} << 20;

// One file to copy. The texts and the control belong to the job's plan and
// stay in place until the copy is reported back.
struct CopyTask {
  uint64_t id = 0;
  const Text* source = nullptr;
  // Where the temporary file goes: beside this target.
  const Text* target = nullptr;
  // The target name is settled: a large file is copied at once.
  bool settled = true;
  CopyControl* control = nullptr;
  // A large file given back to wait for the large-file lane.
  bool large = false;
  // The listing showed a link, a pipe, a socket or a device: never opened.
  bool special = false;
};

struct CopyDone {
  enum class Result {
    kStaged,   // staged holds the data, time and attributes
    kPlaced,   // staged and put under its name ahead of its turn (CopyControl::place_ahead)
    kLarge,    // a large file whose name is not settled: nothing copied
    kFailed,   // the data could not be copied; error tells why
    kStopped,  // control.stop ended it
  };
  uint64_t id = 0;
  Result result = Result::kFailed;
  uint32_t error = 0;  // kFailed: the system error code
  std::unique_ptr<FileSystem::Staged> staged;
};

class CopyRunner {
 public:
  virtual ~CopyRunner() = default;
  // How many copies may be handed over and not yet reported: those being
  // copied and those waiting for a worker.
  virtual size_t Capacity() const = 0;
  // Starts a copy; the caller never has more than Capacity() of them.
  virtual void Start(const CopyTask& task) = 0;
  // Waits until `count` copies have finished, or every copy under way has,
  // and appends them to finished; answers how many came. timeout_ms: at
  // most that long (0: no wait; negative: without end).
  virtual size_t WaitForFinished(std::vector<CopyDone>& finished, size_t count, int timeout_ms) = 0;
  // Takes back the copies started that no worker has begun; answers their
  // ids. They are never reported. (A large file given back to wait for the
  // lane has begun: it stays.)
  virtual std::vector<uint64_t> DropNotBegun() = 0;
  // Lets go of what is left of copies placed under their names (nothing of
  // a file any more, only memory): a runner with threads of its own frees it
  // there, off the job's thread, which places every copy in turn. placed is
  // emptied.
  virtual void LetGo(std::vector<std::unique_ptr<FileSystem::Staged>>& placed) { placed.clear(); }
  // How many copies may hold a temporary file at once, those under way and
  // those staged, within the files the process may have open beside what
  // the runner's own threads hold.
  virtual size_t HeldAtMost() const { return kNoOpenFileBound; }

  static constexpr size_t kNoOpenFileBound = static_cast<size_t>(-1);
};

// Files the process keeps open for what is no copy's: the standard
// channels, the terminal, the walk's listing, the job thread's held folders
// and its looks into folders, and what the libraries open now and then.
constexpr size_t kOpenFilesKept = 10;
// Files a copying thread holds beside its copy's temporary file: its held
// source and target folders, the source, and the temporary file's lock.
constexpr size_t kOpenFilesPerCopier = 4;

// The copies of a run within the files the process may have open (limit;
// 0 for no limit): how many threads may copy at once (at most `copiers`,
// at least one), and how many copies may hold a temporary file at once
// (at least one).
struct OpenFileBudget {
  size_t copiers = 1;
  size_t held = CopyRunner::kNoOpenFileBound;
};
OpenFileBudget BudgetOfOpenFiles(size_t limit, size_t copiers);

// The way for the data of large files: while as many large files' data move
// as it lets (one on a disk that seeks), no other large file's do.
class LargeFileLane {
 public:
  virtual ~LargeFileLane() = default;
  // Takes the lane when it is free; false when another copy holds it.
  virtual bool TryEnter() = 0;
  virtual void Leave() = 0;
};

// Copies one task through file_system: opens the source, gives a large file
// whose name is not settled back (kLarge), takes lane (when given) for a
// large file, and stages the copy, which then puts itself under its name
// where the job lets it (kPlaced). Answers false, with nothing done, when
// the lane is held: the task is to be run again later. Whatever fails ends
// only this file.
bool RunCopyTask(FileSystem& file_system, const CopyTask& task, LargeFileLane* lane, CopyDone& done);

// Starts a worker thread that runs body.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Copies on up to `workers` threads through file_system; large files one at
// a time: a worker whose large file finds the lane held gives it back and
// copies other files meanwhile, and the worker leaving the lane goes on
// with the next large one itself. A few copies per worker wait started, so
// that neither side waits for the other on every file; a worker goes from
// one copy to the next without the job in between. When not every thread
// can be started, it copies with those it has, or, with none, one file at a
// time on the calling thread. No more threads than the files the process
// may have open (open_file_limit, 0 for no limit) leave room for. Where the
// threads have processors of their own beside the caller's (processors: how
// many the process may run on), a thread woken wakes the next while copies
// wait. The destructor lets the copies started finish.
std::unique_ptr<CopyRunner> MakeThreadRunner(FileSystem& file_system, size_t workers,
                                             const ThreadStarter& start_thread = {},
                                             size_t open_file_limit = platform::OpenFileLimit(),
                                             size_t processors = platform::UsableProcessors(),
                                             size_t large_at_once = 1);

// Copies on the calling thread, one at a time, when the job waits for it:
// for a run that shows no progress and hears no key, where handing each
// file to another thread would only cost time. end_requested (when given)
// tells of a request from outside to end the run, which then stops a large
// file within its copy (CopyControl::end_requested).
std::unique_ptr<CopyRunner> MakeInlineRunner(FileSystem& file_system, bool (*end_requested)() = nullptr,
                                             size_t open_file_limit = platform::OpenFileLimit());

// The most copies under way at once that QUENDA_JOBS may ask for.
constexpr long long kMaxCopyJobs = 64;

// The number of copies under way at once without QUENDA_JOBS for a process
// that may run on `processors` at once, on a local target or on a share,
// NFS or FUSE (remote_target).
size_t DefaultCopyJobs(size_t processors, bool remote_target);

// The number of copies under way at once: setting (QUENDA_JOBS, nullptr when
// unset) when it holds a number from 1 to kMaxCopyJobs, otherwise the default
// for the processors this process may use and a target on a share or not
// (remote_target), or the most allowed; warning then says which is used.
size_t CopyJobsWanted(const char* setting, Text* warning = nullptr, bool remote_target = false);

}  // namespace quenda
