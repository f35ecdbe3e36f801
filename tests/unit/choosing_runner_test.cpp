// The runner that times copies side by side against copies one at a time and
// goes on with the faster way, on a clock of the test's own.
#include "app/choosing_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace quenda {
namespace {

// One way of copying with a fixed cost per copy on the test's clock. A way
// side by side (capacity above 1) ends all its copies under way whenever it
// is asked, each for its cost divided by the copies at once; one at a time
// ends one copy when the job waits for it.
class TimedWay : public CopyRunner {
 public:
  TimedWay(char tag, size_t capacity, int64_t& clock, std::string& log)
      : tag_(tag), capacity_(capacity), clock_(clock), log_(log) {}

  void SetCost(int64_t cost) { cost_ = cost; }
  // What the first copies finished cost on top.
  void SetStartCost(int64_t cost) { start_cost_ = cost; }

  size_t Capacity() const override { return capacity_; }
  void Start(const CopyTask& task) override {
    under_way_.push_back(task.id);
    log_ += tag_;
  }
  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t /*count*/, int timeout_ms) override {
    if (under_way_.empty() || (capacity_ == 1 && timeout_ms == 0)) return 0;
    const size_t n = capacity_ == 1 ? 1 : under_way_.size();
    for (size_t i = 0; i < n; ++i) {
      CopyDone& done = finished.emplace_back();
      done.id = under_way_.front();
      done.result = CopyDone::Result::kStaged;
      under_way_.pop_front();
    }
    clock_ += cost_ * static_cast<int64_t>(n) / static_cast<int64_t>(capacity_) + start_cost_;
    start_cost_ = 0;
    return n;
  }
  std::vector<uint64_t> DropNotBegun() override {
    std::vector<uint64_t> ids(under_way_.begin(), under_way_.end());
    under_way_.clear();
    return ids;
  }

 private:
  char tag_;
  size_t capacity_;
  int64_t& clock_;
  std::string& log_;
  int64_t cost_ = 10;
  int64_t start_cost_ = 0;
  std::deque<uint64_t> under_way_;
};

struct Choice {
  int64_t clock = 0;
  std::string log;  // the way each copy went to, in the order of the starts: S or E
  TimedWay* side = nullptr;
  TimedWay* single = nullptr;
  std::unique_ptr<CopyRunner> runner;
  std::vector<uint64_t> reported;
  uint64_t next_id = 1;
  size_t under_way = 0;

  explicit Choice(RunnerChoiceSteps steps = {4, 16}) {
    auto side_way = std::make_unique<TimedWay>('S', 4, clock, log);
    auto single_way = std::make_unique<TimedWay>('E', 1, clock, log);
    side = side_way.get();
    single = single_way.get();
    runner = MakeChoosingRunner(std::move(side_way), std::move(single_way), [this] { return clock; }, steps);
  }

  // Copies `count` files as the job does: starts while there is room,
  // otherwise waits for finished copies.
  void Copy(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      while (under_way >= runner->Capacity()) Wait();
      CopyTask task;
      task.id = next_id++;
      runner->Start(task);
      ++under_way;
    }
  }
  void Wait() {
    std::vector<CopyDone> finished;
    const size_t came = runner->WaitForFinished(finished, 1, 250);
    ASSERT_GT(came, 0u);
    ASSERT_EQ(came, finished.size());
    for (const CopyDone& done : finished) reported.push_back(done.id);
    under_way -= came;
  }
  void Finish() {
    while (under_way > 0) Wait();
  }
};

// The ways of a run in blocks: "S4 E4 S16" for four copies side by side,
// four one at a time, sixteen side by side.
std::string Blocks(const std::string& log) {
  std::string blocks;
  for (size_t at = 0; at < log.size();) {
    size_t end = at;
    while (end < log.size() && log[end] == log[at]) ++end;
    if (!blocks.empty()) blocks += ' ';
    blocks += log[at] + std::to_string(end - at);
    at = end;
  }
  return blocks;
}

TEST(ChoosingRunnerTest, TriesBothWaysThenHoldsTheFasterAndTriesTheOtherAgain) {
  const struct {
    const char* what;
    int64_t side_cost;
    int64_t single_cost;
    const char* blocks;
  } rows[] = {
      // Side by side: 4 copies at once, each costs side_cost / 4. The
      // first four are the run's start, not timed; the next four are the
      // trial of side by side. A trial ends once it has taken as long as
      // the other way took for its four copies, or, a quarter of that time
      // in, when it has copied less than four fifths of what the other way
      // would have.
      {"side by side faster", 20, 10, "S8 E1 S16 E1 S16 E1 S5"},
      {"one at a time much slower (a share)", 10, 40, "S8 E1 S16 E1 S16 E1 S5"},
      // One at a time wins its trial, side by side is timed once more and
      // loses again: one at a time holds the run; once it holds, a trial
      // of side by side that loses leaves it holding.
      {"one at a time faster", 80, 10, "S8 E4 S4 E16 S4 E12"},
      {"equal: side by side kept", 40, 10, "S8 E4 S16 E4 S16"},
      {"one at a time a little slower: tried to the end", 40, 11, "S8 E4 S16 E4 S16"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Choice choice;
    choice.side->SetCost(row.side_cost);
    choice.single->SetCost(row.single_cost);
    choice.Copy(48);
    choice.Finish();
    EXPECT_EQ(Blocks(choice.log), row.blocks);
  }
}

TEST(ChoosingRunnerTest, FollowsAMachineThatChangesDuringTheRun) {
  // Side by side wins at first; then the processor gets busy and copies
  // side by side cost eight times as much: their next hold is timed so, the
  // trial of one at a time after it wins, side by side loses once more, and
  // one at a time holds the run.
  Choice choice;
  choice.side->SetCost(20);
  choice.single->SetCost(10);
  choice.Copy(28);  // S8 E1 S16 E1 S2
  choice.Finish();
  choice.side->SetCost(160);
  choice.Copy(44);
  choice.Finish();
  EXPECT_EQ(Blocks(choice.log), "S8 E1 S16 E1 S18 E4 S4 E16 S4");
}

TEST(ChoosingRunnerTest, AMomentOfOtherWorkDoesNotHandTheRunToOneAtATime) {
  // Side by side is faster, but the first window it is timed in costs ten
  // times as much (other work on the machine for a moment): one at a time
  // wins its trial, side by side is timed again, wins, and holds the run.
  Choice choice;
  choice.side->SetCost(20);
  choice.single->SetCost(10);
  choice.Copy(4);  // the start of the run, not timed
  choice.Finish();
  choice.side->SetStartCost(200);
  choice.Copy(44);
  choice.Finish();
  EXPECT_EQ(Blocks(choice.log), "S8 E4 S20 E1 S15");
}

TEST(ChoosingRunnerTest, TheStartOfTheRunWeighsOnNeitherWay) {
  // The first copies of a run also make its first folders and look at the
  // target first: here they cost ten times as much. Side by side copies
  // them untimed, and is then found faster as it is.
  Choice choice;
  choice.side->SetCost(20);
  choice.side->SetStartCost(200);
  choice.single->SetCost(10);
  choice.Copy(48);
  choice.Finish();
  EXPECT_EQ(Blocks(choice.log), "S8 E1 S16 E1 S16 E1 S5");
}

TEST(ChoosingRunnerTest, EveryCopyIsReportedOnceAcrossTheSwitches) {
  Choice choice({3, 5});
  choice.side->SetCost(20);
  choice.single->SetCost(10);
  choice.Copy(100);
  choice.Finish();
  std::vector<uint64_t> ids = choice.reported;
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 100u);
  for (uint64_t id = 1; id <= 100; ++id) EXPECT_EQ(ids[id - 1], id);
  EXPECT_NE(choice.log.find('E'), std::string::npos);
  EXPECT_NE(choice.log.find('S'), std::string::npos);
}

TEST(ChoosingRunnerTest, CopiesNotBegunAreTakenBackFromTheWayThatHasThem) {
  Choice choice;
  choice.Copy(4);  // side by side, not waited for
  const std::vector<uint64_t> dropped = choice.runner->DropNotBegun();
  EXPECT_EQ(dropped, (std::vector<uint64_t>{1, 2, 3, 4}));
  std::vector<CopyDone> finished;
  EXPECT_EQ(choice.runner->WaitForFinished(finished, 1, 250), 0u);
}

}  // namespace
}  // namespace quenda
