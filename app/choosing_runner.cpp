#include "app/choosing_runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quenda {

namespace {

class ChoosingRunner : public CopyRunner {
 public:
  ChoosingRunner(std::unique_ptr<CopyRunner> side_by_side, std::unique_ptr<CopyRunner> one_at_a_time,
                 RunnerClock clock, RunnerChoiceSteps steps)
      : clock_(std::move(clock)), steps_(steps) {
    ways_[kSideBySide].runner = std::move(side_by_side);
    ways_[kOneAtATime].runner = std::move(one_at_a_time);
    window_ = steps_.probe;
  }

  size_t Capacity() const override { return ways_[current_].runner->Capacity(); }

  // Freed by the threads of the way side by side.
  void LetGo(std::vector<std::unique_ptr<FileSystem::Staged>>& placed) override {
    ways_[kSideBySide].runner->LetGo(placed);
  }

  // Copies of either way may be held while it switches.
  size_t HeldAtMost() const override {
    return std::min(ways_[kSideBySide].runner->HeldAtMost(), ways_[kOneAtATime].runner->HeldAtMost());
  }

  void Start(const CopyTask& task) override {
    Way& way = ways_[current_];
    way.runner->Start(task);
    ++way.under_way;
    BeginTiming();
  }

  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t count, int timeout_ms) override {
    Way& side = ways_[kSideBySide];
    Way& single = ways_[kOneAtATime];
    // What is ready side by side first; then the copy of the job's own
    // thread, if one waits; only when neither gave anything, a wait for
    // the copies side by side.
    size_t came = Collect(kSideBySide, finished, count, 0);
    if (came < count && single.under_way > 0) came += Collect(kOneAtATime, finished, 1, timeout_ms);
    if (came == 0 && side.under_way > 0 && timeout_ms != 0) came += Collect(kSideBySide, finished, count, timeout_ms);
    return came;
  }

  std::vector<uint64_t> DropNotBegun() override {
    std::vector<uint64_t> dropped;
    for (Way& way : ways_) {
      const std::vector<uint64_t> ids = way.runner->DropNotBegun();
      way.under_way -= ids.size() < way.under_way ? ids.size() : way.under_way;
      dropped.insert(dropped.end(), ids.begin(), ids.end());
    }
    return dropped;
  }

 private:
  static constexpr int kSideBySide = 0;
  static constexpr int kOneAtATime = 1;

  struct Way {
    std::unique_ptr<CopyRunner> runner;
    size_t under_way = 0;
    double rate = 0;  // copies per second when last timed; 0: not timed yet
  };

  // Takes in what one way reports and counts it.
  size_t Collect(int index, std::vector<CopyDone>& finished, size_t count, int timeout_ms) {
    Way& way = ways_[index];
    const size_t came = way.runner->WaitForFinished(finished, count, timeout_ms);
    way.under_way -= came < way.under_way ? came : way.under_way;
    if (came > 0 && index == current_ && timing_) {
      done_ += came;
      if (done_ >= window_ || TrialLost()) EndWindow();
    }
    BeginTiming();
    return came;
  }

  // The current way is timed from the moment the other has nothing under
  // way and it has something.
  void BeginTiming() {
    if (timing_ || ways_[1 - current_].under_way > 0 || ways_[current_].under_way == 0) return;
    timing_ = true;
    started_ = clock_();
    done_ = 0;
  }

  // A trial that has taken as long as the other way took for a whole
  // window, and has not copied as much, has lost: it ends there. So does
  // one that, a quarter of that time in, has copied less than four fifths
  // of what the other way would have: a slow way (one at a time on a
  // share, or beside a free processor) then costs the run little. A trial
  // never wins early, so a short glimpse can only keep the way that holds.
  bool TrialLost() const {
    const double other = ways_[1 - current_].rate;
    if (holding_ || other == 0) return false;
    // What the other way would have copied in the trial's time so far.
    const double other_done = static_cast<double>(clock_() - started_) * other / 1e9;
    const double window = static_cast<double>(window_);
    if (other_done >= window) return true;
    return other_done >= window / 4 && static_cast<double>(done_) < other_done * 0.8;
  }

  // The current way has copied its window: its rate is noted, and the way
  // of the next window chosen. After a way held the run, the other is
  // tried again; after a trial, the faster of the two holds the run.
  void EndWindow() {
    const int64_t elapsed = clock_() - started_;
    if (warming_) {
      // The start of the run is over: now side by side is timed.
      warming_ = false;
      timing_ = false;
      BeginTiming();
      return;
    }
    Way& way = ways_[current_];
    way.rate = static_cast<double>(done_) * 1e9 / static_cast<double>(elapsed > 0 ? elapsed : 1);
    const int other = 1 - current_;
    int next = current_;
    if (holding_ || ways_[other].rate == 0) {
      next = other;
      holding_ = false;
      window_ = steps_.probe;
    } else {
      // On a tie copies go side by side: they hear the keyboard and show
      // the progress of a large file as they go.
      next = ways_[kSideBySide].rate >= ways_[kOneAtATime].rate ? kSideBySide : kOneAtATime;
      if (next == kOneAtATime && held_ == kSideBySide && !doubted_) {
        // One at a time takes the run from side by side only when it wins
        // twice in a row: a trial is short, and a moment of other work on
        // the machine can slow one window of side by side that much.
        doubted_ = true;
        next = kSideBySide;
        window_ = steps_.probe;
      } else {
        doubted_ = false;
        held_ = next;
        holding_ = true;
        window_ = steps_.hold;
      }
    }
    current_ = next;
    timing_ = false;
    BeginTiming();
  }

  RunnerClock clock_;
  RunnerChoiceSteps steps_;
  Way ways_[2];
  int current_ = kSideBySide;
  bool warming_ = true;   // the first window, side by side and not timed
  bool holding_ = false;  // the current window is a hold, not a trial
  int held_ = kSideBySide;  // the way of the last hold (the run starts side by side)
  bool doubted_ = false;    // one at a time has won once against the held side by side
  size_t window_ = 0;     // copies the current window times
  bool timing_ = false;
  int64_t started_ = 0;
  size_t done_ = 0;  // copies of the current way finished since started_
};

}  // namespace

std::unique_ptr<CopyRunner> MakeChoosingRunner(std::unique_ptr<CopyRunner> side_by_side,
                                               std::unique_ptr<CopyRunner> one_at_a_time, RunnerClock clock,
                                               RunnerChoiceSteps steps) {
  return std::make_unique<ChoosingRunner>(std::move(side_by_side), std::move(one_at_a_time), std::move(clock),
                                          steps);
}

RunnerClock SteadyRunnerClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

}  // namespace quenda
