#include "app/copy_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/threads.h"

namespace quenda {

namespace {

// The large-file lane while a copy holds it; left on every way out.
class LaneHold {
 public:
  explicit LaneHold(LargeFileLane* lane) : lane_(lane) {}
  ~LaneHold() {
    if (lane_ != nullptr) lane_->Leave();
  }
  LaneHold(const LaneHold&) = delete;
  LaneHold& operator=(const LaneHold&) = delete;

 private:
  LargeFileLane* lane_;
};

}  // namespace

bool RunCopyTask(FileSystem& file_system, const CopyTask& task, LargeFileLane* lane, CopyDone& done) {
  done.id = task.id;
  done.result = CopyDone::Result::kFailed;
  done.error = 0;
  done.staged.reset();
  try {
    const std::unique_ptr<FileSystem::Source> source = file_system.Open(*task.source, task.special, done.error);
    if (!source) return true;
    const int64_t size = source->Size();
    task.control->size.store(size, std::memory_order_relaxed);
    const bool large = size >= kLargeFileSize;
    if (large && !task.settled) {
      // The job looks at its name before its data are copied.
      done.result = CopyDone::Result::kLarge;
      return true;
    }
    const bool in_lane = large && lane != nullptr;
    if (in_lane && !lane->TryEnter()) return false;
    const LaneHold hold(in_lane ? lane : nullptr);
    if (task.settled) task.control->begun.store(true);
    switch (file_system.Stage(*source, *task.target, *task.control, done.staged, done.error)) {
      case FileSystem::StageResult::kStaged:
        done.result = CopyDone::Result::kStaged;
        // A new file the job lets go ahead takes its name here, beside the
        // other copies, instead of in turn on the job's thread.
        if (task.control->place_ahead.load(std::memory_order_acquire) &&
            file_system.PlaceAhead(*done.staged, *task.target)) {
          done.result = CopyDone::Result::kPlaced;
        }
        break;
      case FileSystem::StageResult::kStopped:
        done.result = CopyDone::Result::kStopped;
        break;
      case FileSystem::StageResult::kFailed:
        break;
    }
  } catch (const std::bad_alloc&) {
    done.result = CopyDone::Result::kFailed;
    done.error = platform::kErrNotEnoughMemory;
    done.staged.reset();
  } catch (const std::exception&) {
    // The file counts as failed.
    done.result = CopyDone::Result::kFailed;
    done.error = platform::kErrGenFailure;
    done.staged.reset();
  }
  return true;
}

namespace {

// Copies started per worker, being copied or waiting for it: enough that
// the job, which waits for half of them at a time, wakes once for dozens of
// files, and the workers never run dry meanwhile (a thread's wake-up costs
// about as much as the copy of a small file). One worker takes one copy at
// a time and nothing more: every step of the run then waits for the file
// before it, exactly as one file after the other.
constexpr size_t kWaitingPerWorker = 32;

// A pool of worker threads: tasks in, outcomes out, both through queues
// guarded by one mutex. Workers touch nothing but the file system. A worker
// hands its outcome over and takes its next task under one hold of the
// lock, and is woken only when it has nothing to do; the job is woken only
// when what it waits for is there. Where every worker has a processor of
// its own beside the job's thread, which places every copy in turn, the job
// wakes a worker only when none is awake: a worker that takes a task and
// leaves more behind wakes the next idle one itself, so that a hand-over of
// many copies costs the job one wake-up at most. Where the workers share
// the processors, a worker woken by another only takes the processor from
// the one that woke it: the job wakes one idle worker per copy it hands
// over, as long as there are idle ones.
class ThreadRunner : public CopyRunner, private LargeFileLane {
 public:
  // Starts up to `workers` threads; Workers() tells how many it has.
  // processors: how many the process may run on at once.
  ThreadRunner(FileSystem& file_system, size_t workers, const ThreadStarter& start_thread, size_t held,
               size_t processors, size_t large_at_once)
      : file_system_(file_system),
        held_(held),
        workers_wake_workers_(workers < processors),
        large_at_once_(std::max<size_t>(large_at_once, 1)) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.push_back(start_thread([this] { Work(); }));
      } catch (const std::exception&) {
        break;  // the system has no more threads to give: go on with those there are
      }
    }
    capacity_ = threads_.size() <= 1 ? 1 : threads_.size() * kWaitingPerWorker;
  }

  size_t Workers() const { return threads_.size(); }

  ~ThreadRunner() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    task_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  size_t Capacity() const override { return capacity_; }

  size_t HeldAtMost() const override { return held_; }

  void LetGo(std::vector<std::unique_ptr<FileSystem::Staged>>& placed) override {
    if (placed.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Freed by the next worker that takes a copy, or with the pool.
    if (spent_.empty()) {
      spent_.swap(placed);
    } else {
      for (auto& staged : placed) spent_.push_back(std::move(staged));
      placed.clear();
    }
  }

  void Start(const CopyTask& task) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
      // A worker awake (between two copies, or woken and not yet running)
      // takes this task when it comes to it, and wakes more workers for
      // those behind, where workers wake workers.
      wake = idle_ > waking_ && (!workers_wake_workers_ || Awake() == 0);
      if (wake) ++waking_;
    }
    if (wake) task_ready_.notify_one();
  }

  std::vector<uint64_t> DropNotBegun() override {
    std::vector<uint64_t> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<CopyTask> kept;
    for (CopyTask& task : tasks_) {
      if (task.large) {
        kept.push_back(task);
      } else {
        dropped.push_back(task.id);
      }
    }
    tasks_ = std::move(kept);
    return dropped;
  }

  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t count, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms != 0 && !Ready(count)) {
      wanted_ = count < 1 ? 1 : count;
      waiting_ = true;
      const auto ready = [this] { return Ready(wanted_); };
      if (timeout_ms < 0) {
        done_ready_.wait(lock, ready);
      } else {
        done_ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
      }
      waiting_ = false;
    }
    const size_t n = done_.size();
    for (CopyDone& done : done_) finished.push_back(std::move(done));
    done_.clear();
    return n;
  }

 private:
  void Work() {
    CopyDone done;
    bool have_done = false;
    std::vector<std::unique_ptr<FileSystem::Staged>> spent;  // kept for its room
    std::unique_lock<std::mutex> lock(mutex_);
    ++running_;
    for (;;) {
      if (have_done) {
        // The outcome goes over, and the next task is taken, under one hold.
        --busy_;
        done_.push_back(std::move(done));
        have_done = false;
        if (waiting_ && Ready(wanted_)) done_ready_.notify_one();
      }
      // Tasks still queued are copied before the pool ends: the job waits
      // for every copy it started.
      ++idle_;
      while (Takeable() == tasks_.end() && !(stopping_ && tasks_.empty())) {
        task_ready_.wait(lock);
        // Every wake-up takes one of those sent (a spurious one too, which
        // at worst lets the next hand-over send one more).
        if (waking_ > 0) --waking_;
      }
      --idle_;
      if (tasks_.empty()) return;
      const auto next = Takeable();
      CopyTask task = *next;
      tasks_.erase(next);
      // Under the lock: a copy is either taken back (DropNotBegun) or begun.
      ++busy_;
      // More tasks waiting than workers awake to take them: one more idle
      // worker is woken, which does the same for the next.
      const bool wake_next = workers_wake_workers_ && idle_ > waking_ && tasks_.size() > Awake();
      if (wake_next) ++waking_;
      spent.swap(spent_);
      lock.unlock();
      if (wake_next) task_ready_.notify_one();
      spent.clear();
      const bool ran = RunCopyTask(file_system_, task, this, done);
      lock.lock();
      if (ran) {
        have_done = true;
        continue;
      }
      // Back in its place in walk order, until the lane is free.
      --busy_;
      task.large = true;
      auto at = tasks_.begin();
      while (at != tasks_.end() && at->id < task.id) ++at;
      tasks_.insert(at, task);
    }
  }

  // With the lock held: the oldest task a worker may take now; a large file
  // given back waits while the lane is held.
  std::deque<CopyTask>::iterator Takeable() {
    auto it = tasks_.begin();
    while (it != tasks_.end() && it->large && LaneFull()) ++it;
    return it;
  }

  // With the lock held: whether no more large files may move their data now.
  bool LaneFull() const { return in_lane_ >= large_at_once_; }

  // LargeFileLane
  bool TryEnter() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (LaneFull()) return false;
    ++in_lane_;
    return true;
  }
  // No worker is woken: the one leaving goes on with the next task itself,
  // as does one that gives a large file back, so a large file waiting is
  // always taken by a worker awake.
  void Leave() override {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_lane_;
  }

  // With the lock held: the workers that look at the tasks soon without
  // being woken: those between two copies, and those woken and not yet
  // running. (One copying may be at a large file for long; a thread not
  // yet running looks at the tasks when it starts.)
  size_t Awake() const { return running_ - idle_ - busy_ + waking_; }

  // With the lock held: `count` copies have finished, or something has and
  // nothing more is under way.
  bool Ready(size_t count) const {
    return !done_.empty() && (done_.size() >= count || (busy_ == 0 && tasks_.empty()));
  }

  FileSystem& file_system_;
  size_t capacity_ = 1;
  const size_t held_;
  const bool workers_wake_workers_;
  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable done_ready_;
  std::deque<CopyTask> tasks_;
  std::deque<CopyDone> done_;
  // What is left of copies placed, freed by the next worker that takes a
  // copy.
  std::vector<std::unique_ptr<FileSystem::Staged>> spent_;
  size_t busy_ = 0;     // copies a worker has taken and not yet reported
  size_t running_ = 0;  // worker threads that have begun their work
  size_t idle_ = 0;     // workers waiting for a task
  size_t waking_ = 0;   // wake-ups sent to idle workers and not yet taken
  size_t wanted_ = 1;   // finished copies the waiting job wants
  bool waiting_ = false;
  // Large files whose data move now, and how many may at once.
  size_t in_lane_ = 0;
  const size_t large_at_once_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class InlineRunner : public CopyRunner {
 public:
  InlineRunner(FileSystem& file_system, bool (*end_requested)(), size_t held)
      : file_system_(file_system), end_requested_(end_requested), held_(held) {}

  size_t Capacity() const override { return 1; }

  size_t HeldAtMost() const override { return held_; }

  void Start(const CopyTask& task) override { task_ = task; }

  std::vector<uint64_t> DropNotBegun() override {
    if (!task_) return {};
    const uint64_t id = task_->id;
    task_.reset();
    return {id};
  }

  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t /*count*/, int timeout_ms) override {
    if (!task_ || timeout_ms == 0) return 0;
    const CopyTask task = *task_;
    task_.reset();
    task.control->end_requested = end_requested_;
    CopyDone& done = finished.emplace_back();
    RunCopyTask(file_system_, task, nullptr, done);
    return 1;
  }

 private:
  FileSystem& file_system_;
  bool (*end_requested_)();
  const size_t held_;
  std::optional<CopyTask> task_;
};

}  // namespace

OpenFileBudget BudgetOfOpenFiles(size_t limit, size_t copiers) {
  copiers = std::max<size_t>(copiers, 1);
  if (limit == 0) return {copiers, CopyRunner::kNoOpenFileBound};
  // Each thread that copies holds its own files and its copy's temporary
  // file; the copies staged behind them hold one each, in what is left.
  const size_t room = limit > kOpenFilesKept ? limit - kOpenFilesKept : 0;
  const size_t fit = std::max<size_t>(room / (kOpenFilesPerCopier + 1), 1);
  OpenFileBudget budget;
  budget.copiers = std::min(copiers, fit);
  const size_t threads_hold = budget.copiers * kOpenFilesPerCopier;
  budget.held = std::max<size_t>(room > threads_hold ? room - threads_hold : 0, 1);
  return budget;
}

std::unique_ptr<CopyRunner> MakeInlineRunner(FileSystem& file_system, bool (*end_requested)(),
                                             size_t open_file_limit) {
  return std::make_unique<InlineRunner>(file_system, end_requested, BudgetOfOpenFiles(open_file_limit, 1).held);
}

std::unique_ptr<CopyRunner> MakeThreadRunner(FileSystem& file_system, size_t workers,
                                             const ThreadStarter& start_thread, size_t open_file_limit,
                                             size_t processors, size_t large_at_once) {
  const OpenFileBudget budget = BudgetOfOpenFiles(open_file_limit, workers);
  auto runner = std::make_unique<ThreadRunner>(file_system, budget.copiers,
                                               start_thread ? start_thread : ThreadStarter(platform::StartWorkerThread),
                                               budget.held, processors, large_at_once);
  if (runner->Workers() == 0) return MakeInlineRunner(file_system, nullptr, open_file_limit);
  return runner;
}

size_t DefaultCopyJobs(size_t processors, bool remote_target) {
  // Measured with the copies placing themselves (20,000 small files): on a
  // local disk one copy per processor takes what there is to gain up to
  // eight (on 15 processors, tmpfs: 4 copies 0.14 s, 6 0.12 s, 8 0.10 s,
  // 11 0.12 s, 14 0.15 s; on 2 processors two copies 0.21 s, three 0.24 s);
  // more only compete for the target folder and the processors. On a share,
  // NFS or FUSE every call waits for the other side and takes no processor
  // meanwhile: two copies per processor, at least four, at most sixteen
  // (FUSE with 1 ms per call, 200 files: 4 copies 0.94 s, 8 0.90 s, 16
  // 0.82 s).
  if (remote_target) return std::clamp<size_t>(processors * 2, 4, 16);
  return std::clamp<size_t>(processors, 2, 8);
}

size_t CopyJobsWanted(const char* setting, Text* warning, bool remote_target) {
  // The processors are looked at only where no number says how many.
  const auto fallback = [remote_target] { return DefaultCopyJobs(platform::UsableProcessors(), remote_target); };
  if (setting == nullptr) return fallback();
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(setting, &end, 10);
  const bool number = end != setting && *end == '\0' && errno == 0;
  const size_t jobs =
      number && value >= 1 ? static_cast<size_t>(value < kMaxCopyJobs ? value : kMaxCopyJobs) : fallback();
  if (warning != nullptr && (!number || value < 1 || value > kMaxCopyJobs)) {
    *warning = Format(u"QUENDA_JOBS=\"%s\" ist keine Zahl von 1 bis %s, es werden %s Kopien gleichzeitig gemacht.",
                      {Utf8ToText(setting), IntToText(kMaxCopyJobs), IntToText(static_cast<long long>(jobs))});
  }
  return jobs;
}

}  // namespace quenda
