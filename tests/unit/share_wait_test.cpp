// The waits on a share that went away: the pauses, the run's wait as a
// whole, the gate that holds new copies back, the end of the wait, and the
// file system that tries a copy again. Time is a test clock that moves only
// when the gate waits (or not at all, for the tests with threads).
#include "app/share_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/share_waiting_file_system.h"
#include "system/path_parts.h"

namespace quenda {
namespace {

// Time moves by what is waited for (moving), or stands while the waits are
// short real ones (standing), so that threads can be held in them.
class TestClock : public WaitClock {
 public:
  explicit TestClock(bool moving = true) : moving_(moving) {}
  int64_t NowMs() override { return now_.load(); }
  void WaitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, int64_t ms) override {
    {
      std::lock_guard<std::mutex> guard(waiters_mutex_);
      waiters_.insert(std::this_thread::get_id());
    }
    ++waits;
    if (moving_) {
      now_ += ms;
    } else {
      wake.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  // How many threads have waited on this clock so far.
  size_t Waiters() {
    std::lock_guard<std::mutex> guard(waiters_mutex_);
    return waiters_.size();
  }
  std::atomic<int64_t> now_{0};
  std::atomic<int> waits{0};

 private:
  const bool moving_;
  std::mutex waiters_mutex_;
  std::set<std::thread::id> waiters_;
};

struct Reports {
  ShareWaitReport report() {
    ShareWaitReport r;
    r.begins = [this](uint32_t error, int64_t total, TextView file) {
      lines.push_back("begins " + std::to_string(error) + " " + std::to_string(total) +
                      (file.empty() ? "" : " " + TextToUtf8(file)));
    };
    r.ends = [this](bool back, int64_t waited, bool held) {
      lines.push_back(std::string(held ? "held " : "") + (back ? "back " : "given up ") + std::to_string(waited));
    };
    return r;
  }
  std::vector<std::string> lines;
};

const std::atomic<bool> kGoing{false};

TEST(ShareWaitTest, PausesGrowToHalfAMinute) {
  const std::vector<int64_t> expected = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int tries = 0; tries < static_cast<int>(expected.size()); ++tries) {
    EXPECT_EQ(PauseAfterTries(tries), expected[static_cast<size_t>(tries)]) << tries;
  }
  EXPECT_EQ(PauseAfterTries(1000), 30000);
}

TEST(ShareWaitTest, ShareBackAfterThreeSecondsIsWaitedOut) {
  TestClock clock;
  Reports reports;
  ShareGate gate(120000, clock, reports.report());
  EXPECT_EQ(gate.BeforeCopy(kGoing), ShareGate::Verdict::kGoOn);
  EXPECT_EQ(clock.waits, 0);  // nothing costs a wait while all goes well
  // Tried after 1 s and after 2 s more, then the try reaches the share.
  EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn);
  EXPECT_EQ(clock.NowMs(), 1000);
  EXPECT_TRUE(gate.Shown().waiting);
  EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn);
  EXPECT_EQ(clock.NowMs(), 3000);
  EXPECT_EQ(gate.Shown().waited_ms, 3000);
  gate.Answered();
  EXPECT_FALSE(gate.Shown().waiting);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"begins 7 120000", "back 3000"}));
  // A new loss is a new wait, from the first pause.
  EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn);
  EXPECT_EQ(clock.NowMs(), 4000);
}

TEST(ShareWaitTest, AnAnswerToATryBegunBeforeTheShareWentAwayEndsNoWait) {
  TestClock clock;
  Reports reports;
  ShareGate gate(120000, clock, reports.report());
  const uint64_t early = gate.Losses();  // a copy's try begins while all goes well
  // Another copy meets the share gone; then the early try ends well: its
  // answer came from before, and the wait goes on.
  EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn);
  gate.Answered(early);
  EXPECT_TRUE(gate.Shown().waiting);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"begins 7 120000"}));
  // A try begun during the wait reaches the share: it is back.
  gate.Answered(gate.Losses());
  EXPECT_FALSE(gate.Shown().waiting);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"begins 7 120000", "back 1000"}));
}

TEST(ShareWaitTest, ShareThatStaysAwayIsGivenUpWhenTheWaitRunsOut) {
  struct Case {
    int64_t total_ms;
    std::vector<int64_t> tries_at;  // when each try after a pause comes
  };
  const std::vector<Case> cases = {
      {120000, {1000, 3000, 7000, 15000, 31000, 61000, 91000}},  // the last pause is cut to the 120 s
      {10000, {1000, 3000, 7000}},
      {0, {}},  // /W:0: no wait at all
  };
  for (const Case& c : cases) {
    TestClock clock;
    Reports reports;
    ShareGate gate(c.total_ms, clock, reports.report());
    for (const int64_t at : c.tries_at) {
      ASSERT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn) << c.total_ms;
      EXPECT_EQ(clock.NowMs(), at);
    }
    EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGiveUp) << c.total_ms;
    EXPECT_EQ(clock.NowMs(), c.total_ms);
    // The next copy that meets it ends the run at once; new copies are not
    // held back any more, so that one of them meets it.
    EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGivenUp);
    EXPECT_EQ(gate.BeforeCopy(kGoing), ShareGate::Verdict::kGoOn);
    EXPECT_EQ(clock.NowMs(), c.total_ms);
    if (c.total_ms > 0) {
      EXPECT_EQ(reports.lines, (std::vector<std::string>{"begins 7 " + std::to_string(c.total_ms),
                                                          "given up " + std::to_string(c.total_ms)}));
    } else {
      EXPECT_TRUE(reports.lines.empty());
    }
    // The share back: a later loss is waited for again.
    gate.Answered();
    EXPECT_EQ(gate.ShareLost(kGoing, 7), c.total_ms > 0 ? ShareGate::Verdict::kGoOn : ShareGate::Verdict::kGiveUp);
  }
}

TEST(ShareWaitTest, StopAndTheRunsEndEndEveryWait) {
  TestClock clock;
  ShareGate gate(120000, clock);
  std::atomic<bool> stop{true};
  EXPECT_EQ(gate.ShareLost(stop, 7), ShareGate::Verdict::kStopped);
  EXPECT_EQ(clock.NowMs(), 0);
  int tries = 0;
  int64_t since = 0;
  EXPECT_EQ(gate.FileHeld(stop, 32, tries, since), ShareGate::Verdict::kStopped);
  stop = false;
  EXPECT_EQ(gate.ShareLost(stop, 7), ShareGate::Verdict::kGoOn);
  gate.Abandon();
  EXPECT_EQ(gate.ShareLost(stop, 7), ShareGate::Verdict::kStopped);
  EXPECT_EQ(gate.BeforeCopy(stop), ShareGate::Verdict::kStopped);  // the share is still away
  EXPECT_EQ(clock.NowMs(), 1000);
}

TEST(ShareWaitTest, FileHeldWaitsOnItsOwnWithoutHoldingOthersBack) {
  TestClock clock;
  Reports reports;
  ShareGate gate(10000, clock, reports.report());
  int tries = 0;
  int64_t since = 0;
  const std::vector<int64_t> tries_at = {1000, 3000, 7000};
  for (const int64_t at : tries_at) {
    ASSERT_EQ(gate.FileHeld(kGoing, 32, tries, since), ShareGate::Verdict::kGoOn);
    EXPECT_EQ(clock.NowMs(), at);
    EXPECT_EQ(gate.BeforeCopy(kGoing), ShareGate::Verdict::kGoOn);
    EXPECT_FALSE(gate.Shown().waiting);
  }
  EXPECT_EQ(gate.FileHeld(kGoing, 32, tries, since), ShareGate::Verdict::kGoOn);
  EXPECT_EQ(clock.NowMs(), 10000);
  EXPECT_EQ(gate.FileHeld(kGoing, 32, tries, since), ShareGate::Verdict::kGiveUp);
  // Another file begins its own wait; the share was never given up.
  int other_tries = 0;
  int64_t other_since = 0;
  EXPECT_EQ(gate.FileHeld(kGoing, 32, other_tries, other_since), ShareGate::Verdict::kGoOn);
  gate.FileHeldEnds(other_tries, other_since);
  EXPECT_EQ(reports.lines,
            (std::vector<std::string>{"begins 32 10000", "held given up 10000", "begins 32 10000", "held back 1000"}));
  EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn);
}

TEST(ShareWaitTest, FileHeldWaitsItsOwnShortTimeAndNamesTheFile) {
  const struct {
    int64_t run_wait_ms;  // the run's wait for a share (/W)
    int64_t held_ms;      // how long the held file is waited for
  } rows[] = {{120000, 10000}, {86400000, 10000}, {3000, 3000}, {10000, 10000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.run_wait_ms);
    TestClock clock;
    Reports reports;
    ShareGate gate(row.run_wait_ms, clock, reports.report());
    int tries = 0;
    int64_t since = 0;
    ShareGate::Verdict verdict = ShareGate::Verdict::kGoOn;
    while ((verdict = gate.FileHeld(kGoing, 32, tries, since, u"\\src\\a.txt")) == ShareGate::Verdict::kGoOn) {
      ASSERT_LE(clock.NowMs(), row.held_ms);
    }
    EXPECT_EQ(verdict, ShareGate::Verdict::kGiveUp);
    EXPECT_EQ(clock.NowMs(), row.held_ms);
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"begins 32 " + std::to_string(row.held_ms) + " \\src\\a.txt",
                                                       "held given up " + std::to_string(row.held_ms)}));
  }
}

// Waits until the clock has seen `count` more waits: the threads are in them.
void UntilWaiting(TestClock& clock, int count) {
  const int from = clock.waits.load();
  while (clock.waits.load() < from + count) std::this_thread::yield();
}

// Until `threads` threads have waited on the clock: each of them is held
// in the gate (a count of waits alone may all come from one thread).
void UntilThreadsWait(TestClock& clock, size_t threads) {
  while (clock.Waiters() < threads) std::this_thread::yield();
}

TEST(ShareWaitTest, CopiesWaitForTheOneThatTriesAndNewOnesDoNotStart) {
  TestClock clock(/*moving=*/false);
  ShareGate gate(120000, clock);
  std::atomic<int> trying{0};
  // The first copy meets the loss and tries after its pause (time stands,
  // so it pauses until the share is back).
  std::thread first([&] { EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn); ++trying; });
  UntilWaiting(clock, 1);
  // A second copy that meets it waits for the first's answer; a new copy
  // does not start.
  std::thread second([&] { EXPECT_EQ(gate.ShareLost(kGoing, 7), ShareGate::Verdict::kGoOn); ++trying; });
  std::thread fresh([&] { EXPECT_EQ(gate.BeforeCopy(kGoing), ShareGate::Verdict::kGoOn); ++trying; });
  UntilThreadsWait(clock, 3);
  UntilWaiting(clock, 20);
  EXPECT_EQ(trying.load(), 0);
  gate.Answered();
  first.join();
  second.join();
  fresh.join();
  EXPECT_EQ(trying.load(), 3);
}

TEST(ShareWaitTest, RunsEndWakesEveryCopyThatWaits) {
  TestClock clock(/*moving=*/false);
  ShareGate gate(120000, clock);
  std::atomic<bool> stop{false};
  std::thread first([&] { EXPECT_EQ(gate.ShareLost(stop, 7), ShareGate::Verdict::kStopped); });
  UntilWaiting(clock, 1);
  std::thread fresh([&] { EXPECT_EQ(gate.BeforeCopy(kGoing), ShareGate::Verdict::kStopped); });
  UntilThreadsWait(clock, 2);
  UntilWaiting(clock, 10);
  gate.Abandon();
  first.join();
  fresh.join();
}

// A file system whose copies fail as a script says: each Stage takes the
// next error of the script (0: staged).
class ScriptedFileSystem : public FileSystem {
 public:
  struct StagedFile : Staged {
    bool TimeCarried() const override { return time_carried; }
    bool AttributesCarried() const override { return true; }
    bool time_carried = true;
  };
  struct SourceFile : Source {
    int64_t Size() const override { return 10; }
  };
  Status StatusOf(TextView path) override {
    Status status;
    if (target_answers && FolderPart(Text(u"\\ziel\\a")) == path) status.kind = Kind::kFolder;
    return status;
  }
  bool SamePath(TextView a, TextView b) override { return a == b; }
  bool IgnoresLetterCase(TextView) override { return false; }
  bool CreateFolderTree(TextView, bool& created, uint32_t&) override { return created = true; }
  bool LiesWithin(TextView, const platform::FileIdentity&, const platform::FileIdentity&) override { return false; }
  int64_t TimeStep(TextView) override { return 1; }
  bool KeepsFoundFolder(TextView) override { return true; }
  bool WriteFolderAttributes(TextView, uint32_t, bool) override { return true; }
  bool WriteLastWriteTime(TextView, const platform::ExactTime&) override { return true; }
  std::unique_ptr<Listing> List(TextView, uint32_t, uint32_t& error) override {
    error = 2;
    return nullptr;
  }
  std::unique_ptr<Source> Open(TextView, bool special, uint32_t& error) override {
    ++opens;
    opened_special.push_back(special);
    error = open_errors.empty() ? 0 : open_errors.front();
    if (!open_errors.empty()) open_errors.pop_front();
    return error == 0 ? std::make_unique<SourceFile>() : nullptr;
  }
  StageResult Stage(Source&, TextView, CopyControl&, std::unique_ptr<Staged>& staged, uint32_t& error) override {
    ++stages;
    error = stage_errors.empty() ? 0 : stage_errors.front();
    if (!stage_errors.empty()) stage_errors.pop_front();
    if (error != 0) return StageResult::kFailed;
    auto file = std::make_unique<StagedFile>();
    if (!times_carried.empty()) {
      file->time_carried = times_carried.front();
      times_carried.pop_front();
    }
    staged = std::move(file);
    return StageResult::kStaged;
  }
  PlaceResult Place(Staged&, TextView, bool, uint32_t&) override { return PlaceResult::kPlaced; }

  std::deque<uint32_t> open_errors;
  std::deque<uint32_t> stage_errors;
  std::deque<bool> times_carried;
  int opens = 0;
  int stages = 0;
  bool target_answers = false;
  std::vector<bool> opened_special;  // what each open was told of its entry
};

constexpr uint32_t kGone = 7001;
constexpr uint32_t kHeld = 7002;
constexpr uint32_t kDenied = 5;

platform::PassingError TestClassifier(uint32_t error, TextView) {
  return error == kGone   ? platform::PassingError::kShareGone
         : error == kHeld ? platform::PassingError::kFileHeld
                          : platform::PassingError::kNone;
}

struct CopyResult {
  FileSystem::StageResult result;
  uint32_t error;
};

CopyResult CopyOnce(FileSystem& file_system) {
  uint32_t error = 0;
  const std::unique_ptr<FileSystem::Source> source = file_system.Open(u"\\quelle\\a", false, error);
  if (!source) return {FileSystem::StageResult::kFailed, error};
  CopyControl control;
  std::unique_ptr<FileSystem::Staged> staged;
  const FileSystem::StageResult result = file_system.Stage(*source, u"\\ziel\\a", control, staged, error);
  EXPECT_EQ(result == FileSystem::StageResult::kStaged, staged != nullptr);
  return {result, error};
}

TEST(ShareWaitingFileSystemTest, CopyIsTriedAgainFromASourceOpenedAnew) {
  struct Case {
    const char* name;
    std::deque<uint32_t> open_errors;
    std::deque<uint32_t> stage_errors;
    FileSystem::StageResult result;
    uint32_t error;
    int opens, stages;
    int64_t waited_ms;
  };
  const std::vector<Case> cases = {
      {"no error", {}, {}, FileSystem::StageResult::kStaged, 0, 1, 1, 0},
      {"another error is not waited for", {}, {kDenied}, FileSystem::StageResult::kFailed, kDenied, 1, 1, 0},
      {"share away twice", {}, {kGone, kGone}, FileSystem::StageResult::kStaged, 0, 3, 3, 3000},
      {"held file", {}, {kHeld}, FileSystem::StageResult::kStaged, 0, 2, 2, 1000},
      {"source away at its open", {kGone, kGone}, {}, FileSystem::StageResult::kStaged, 0, 3, 1, 3000},
      {"source not there", {2}, {}, FileSystem::StageResult::kFailed, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedFileSystem inner;
    inner.open_errors = c.open_errors;
    inner.stage_errors = c.stage_errors;
    TestClock clock;
    ShareGate gate(120000, clock);
    ShareWaitingFileSystem file_system(inner, gate, TestClassifier);
    const CopyResult copied = CopyOnce(file_system);
    EXPECT_EQ(copied.result, c.result) << c.name;
    EXPECT_EQ(copied.error, c.error) << c.name;
    EXPECT_EQ(inner.opens, c.opens) << c.name;
    EXPECT_EQ(inner.stages, c.stages) << c.name;
    EXPECT_EQ(clock.NowMs(), c.waited_ms) << c.name;
  }
}

TEST(ShareWaitingFileSystemTest, TimeNotCarriedWhileTheTargetDoesNotAnswerIsCopiedAgain) {
  for (const bool answers : {false, true}) {
    ScriptedFileSystem inner;
    inner.times_carried = {false, true};
    TestClock clock;
    ShareGate gate(120000, clock);
    std::vector<Text> looked_at;
    ShareWaitingFileSystem file_system(inner, gate, TestClassifier, [&](TextView folder) {
      looked_at.emplace_back(folder);
      return answers ? 0u : kGone;
    });
    uint32_t error = 0;
    const std::unique_ptr<FileSystem::Source> source = file_system.Open(u"\\quelle\\a", false, error);
    CopyControl control;
    std::unique_ptr<FileSystem::Staged> staged;
    EXPECT_EQ(file_system.Stage(*source, u"\\ziel\\a", control, staged, error), FileSystem::StageResult::kStaged);
    // A target that answers refused the time: the copy stands as it is.
    EXPECT_EQ(staged->TimeCarried(), !answers);
    EXPECT_EQ(inner.stages, answers ? 1 : 2);
    EXPECT_EQ(looked_at, std::vector<Text>{u"\\ziel\\"});
  }
}

TEST(ShareWaitingFileSystemTest, ShareThatStaysAwayFailsOneFileThenEndsTheRun) {
  for (const bool target_answers : {false, true}) {
    ScriptedFileSystem inner;
    inner.target_answers = target_answers;
    inner.stage_errors.assign(100, kGone);
    TestClock clock;
    ShareGate gate(10000, clock);
    ShareWaitingFileSystem file_system(inner, gate, TestClassifier);
    // The first file waits the run's wait out and fails with its reason.
    const CopyResult first = CopyOnce(file_system);
    EXPECT_EQ(first.result, FileSystem::StageResult::kFailed);
    EXPECT_EQ(first.error, kGone);
    EXPECT_EQ(clock.NowMs(), 10000);
    // The next one that meets it ends the run, naming the side away.
    const CopyResult second = CopyOnce(file_system);
    EXPECT_EQ(second.error, target_answers ? kErrSourceGone : kErrTargetGone);
    EXPECT_EQ(clock.NowMs(), 10000);
    EXPECT_EQ(inner.stages, 4 + 1);  // tried at 0, 1, 3 and 7 s, then once more
  }
}

TEST(ShareWaitingFileSystemTest, ASourceOpenedAnewAfterAWaitIsOpenedAsTheListingShowedIt) {
  for (const bool special : {false, true}) {
    SCOPED_TRACE(special);
    ScriptedFileSystem inner;
    inner.stage_errors = {kGone, kHeld};
    TestClock clock;
    ShareGate gate(120000, clock);
    ShareWaitingFileSystem file_system(inner, gate, TestClassifier);
    uint32_t error = 0;
    const std::unique_ptr<FileSystem::Source> source = file_system.Open(u"\\quelle\\a", special, error);
    ASSERT_NE(source, nullptr);
    CopyControl control;
    std::unique_ptr<FileSystem::Staged> staged;
    EXPECT_EQ(file_system.Stage(*source, u"\\ziel\\a", control, staged, error), FileSystem::StageResult::kStaged);
    EXPECT_EQ(inner.opened_special, std::vector<bool>(3, special));
  }
}

TEST(ShareWaitingFileSystemTest, RunsEndStopsACopyThatWaits) {
  ScriptedFileSystem inner;
  inner.stage_errors.assign(3, kGone);
  TestClock clock;
  ShareGate gate(120000, clock);
  ShareWaitingFileSystem file_system(inner, gate, TestClassifier);
  file_system.EndShareWaits();
  const CopyResult copied = CopyOnce(file_system);
  EXPECT_EQ(copied.result, FileSystem::StageResult::kStopped);
  EXPECT_EQ(inner.stages, 1);
}

}  // namespace
}  // namespace quenda
