// The end of a run waits for its data to reach the disk: the sync rounds
// that cover many copies with one sync, and the run's summary shown only
// once the target's file systems have synced.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/copy_job.h"
#include "app/copy_runner.h"
#include "memory_file_system.h"
#include "platform/durable_writes.h"
#include "platform/errors.h"
#include "platform/sync_rounds.h"
#include "scripted_console.h"

namespace quenda {
namespace {

using platform::SyncRounds;
using testing_support::MemoryFileSystem;
using testing_support::ScriptedConsole;

// A gate a sync waits at until the test opens it: forces the interleaving
// of a sync under way with tickets given and waited for meanwhile.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Blocks until open; counts who arrived.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitForArrivals(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

TEST(SyncRoundsTest, OneSyncCoversEveryFileWrittenBeforeItBeganAndNoneAfter) {
  for (const bool served : {false, true}) {
    SCOPED_TRACE(served ? "served by a thread of its own" : "run by the first thread that waits");
    Gate first_sync;
    std::atomic<int> syncs{0};
    // The tickets written when each sync began.
    std::vector<uint64_t> seen_at_start;
    std::mutex seen_mutex;
    SyncRounds* rounds_seen = nullptr;
    SyncRounds rounds([&](uint64_t) {
      {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen_at_start.push_back(rounds_seen->Last());
      }
      if (syncs.fetch_add(1) == 0) first_sync.Pass();
      return uint32_t{0};
    });
    rounds_seen = &rounds;
    std::thread server;
    if (served) server = std::thread([&] { rounds.Serve(); });
    const uint64_t a = rounds.Written();
    const uint64_t b = rounds.Written();
    // a's wait starts the first sync, which covers a and b and is held.
    uint32_t a_result = 1;
    std::thread waits_for_a([&] { a_result = rounds.Wait(a); });
    first_sync.WaitForArrivals(1);
    // Written while that sync runs: not covered by it.
    const uint64_t c = rounds.Written();
    uint32_t b_result = 1;
    uint32_t c_result = 1;
    std::thread waits_for_b([&] { b_result = rounds.Wait(b); });
    std::thread waits_for_c([&] { c_result = rounds.Wait(c); });
    first_sync.Open();
    waits_for_a.join();
    waits_for_b.join();
    waits_for_c.join();
    EXPECT_EQ(a_result, 0u);
    EXPECT_EQ(b_result, 0u);
    EXPECT_EQ(c_result, 0u);
    // b rode on the first sync; c needed a second one, begun after it.
    EXPECT_EQ(rounds.Syncs(), 2u);
    ASSERT_EQ(seen_at_start.size(), 2u);
    EXPECT_EQ(seen_at_start[0], b);
    EXPECT_GE(seen_at_start[1], c);
    // Covered tickets wait for nothing more.
    EXPECT_EQ(rounds.Wait(a), 0u);
    EXPECT_EQ(rounds.Syncs(), 2u);
    // The end of a run syncs once more, for the names placed since.
    EXPECT_EQ(rounds.WaitAll(), 0u);
    EXPECT_EQ(rounds.Syncs(), 3u);
    if (served) {
      rounds.Stop();
      server.join();
    }
  }
}

TEST(SyncRoundsTest, AWaitForARoundRunByAnotherThreadIsServedByAServerThatBeganMeanwhile) {
  Gate first_sync;
  std::atomic<int> syncs{0};
  SyncRounds rounds([&](uint64_t) {
    if (syncs.fetch_add(1) == 0) first_sync.Pass();
    return uint32_t{0};
  });
  // No thread serves the rounds yet: a's wait runs the first one itself.
  const uint64_t a = rounds.Written();
  std::thread waits_for_a([&] { rounds.Wait(a); });
  first_sync.WaitForArrivals(1);
  // c, written after that round began, waits for it to end.
  const uint64_t c = rounds.Written();
  uint32_t c_result = 1;
  std::thread waits_for_c([&] { c_result = rounds.Wait(c); });
  // The serving thread begins before the first round ends; c still gets the
  // round it needs (a wait that asked for none would wait for ever).
  std::thread server([&] { rounds.Serve(); });
  while (!rounds.Served()) std::this_thread::yield();
  first_sync.Open();
  waits_for_a.join();
  waits_for_c.join();
  EXPECT_EQ(c_result, 0u);
  EXPECT_EQ(rounds.Syncs(), 2u);
  rounds.Stop();
  server.join();
}

TEST(SyncRoundsTest, AFailedSyncIsTheFailureOfTheFilesItCoveredAndOfTheRunsEnd) {
  int round = 0;
  SyncRounds rounds([&](uint64_t) { return ++round == 2 ? platform::kErrNotDurable : uint32_t{0}; });
  const uint64_t first = rounds.Written();
  EXPECT_EQ(rounds.Wait(first), 0u);
  const uint64_t second = rounds.Written();
  const uint64_t third = rounds.Written();
  EXPECT_EQ(rounds.Wait(second), platform::kErrNotDurable);
  EXPECT_EQ(rounds.Wait(third), platform::kErrNotDurable);
  // The file covered by a sync that did not fail stays good.
  EXPECT_EQ(rounds.Wait(first), 0u);
  const uint64_t fourth = rounds.Written();
  EXPECT_EQ(rounds.Wait(fourth), 0u);
  // The end of the run still says that data were lost on the way.
  EXPECT_EQ(rounds.WaitAll(), platform::kErrNotDurable);
}

#if !defined(_WIN32)
TEST(StandInTimeTest, ADayBeforeTheSourceWhereEveryFileSystemHoldsIt) {
  constexpr int64_t kDay = 86400;
  constexpr int64_t k1980 = 315532800;  // 1980-01-01, the first time FAT holds
  struct Case {
    platform::FileTime exact;
    bool stands_in;
  } cases[] = {
      {{1600000000, 123456789}, true},
      {{k1980 + 2 * kDay, 0}, true},
      {{k1980 + 2 * kDay - 1, 999999999}, false},
      {{k1980, 0}, false},
      {{0, 0}, false},
      {{-kDay, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact.ticks);
    platform::FileTime stand_in{7, 7};
    EXPECT_EQ(platform::StandInTime(c.exact, stand_in), c.stands_in);
    if (!c.stands_in) continue;
    // Older than the source by more than any file system's step (FAT's two
    // seconds), so that /D replaces such a copy.
    EXPECT_EQ(stand_in.ticks, c.exact.ticks - kDay);
    EXPECT_EQ(stand_in.nanoseconds, c.exact.nanoseconds);
  }
}
#endif

bool NoEndRequest() { return false; }

std::atomic<bool> end_requested{false};
bool EndRequested() { return end_requested.load(); }

struct Ended {
  RunTotals totals;
  bool cancelled = false;
  uint32_t not_durable = 0;
  std::string output;
  std::string errors;
};

Ended RunToItsEnd(MemoryFileSystem& file_system, EndRequest end, bool prove = false) {
  ScriptedConsole console("", false);
  CopyOptions options;
  options.prove = prove;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  const std::unique_ptr<CopyRunner> runner = MakeInlineRunner(file_system);
  CopyJob job(options, file_system, *runner, end);
  job.RunCopy();
  return Ended{job.Totals(), job.Cancelled(), job.NotDurable(), console.output, console.errors};
}

void TwoFiles(MemoryFileSystem& file_system) {
  file_system.AddFolder(u"\\src");
  file_system.AddFolder(u"\\dst");
  file_system.AddFile(u"\\src\\a.txt", "a");
  file_system.AddFile(u"\\src\\b.txt", "b");
}

TEST(DurableEndTest, TheSummaryComesOnlyOnceTheDataAreOnTheDisk) {
  MemoryFileSystem file_system;
  TwoFiles(file_system);
  std::string placed_when_synced;
  int syncs = 0;
  file_system.durability = [&] {
    ++syncs;
    placed_when_synced = std::string(file_system.Find(u"\\dst\\a.txt") != nullptr ? "a" : "") +
                         (file_system.Find(u"\\dst\\b.txt") != nullptr ? "b" : "");
    return uint32_t{0};
  };
  const Ended run = RunToItsEnd(file_system, NoEndRequest);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(placed_when_synced, "ab");
  EXPECT_EQ(run.not_durable, 0u);
  EXPECT_FALSE(run.cancelled);
  EXPECT_NE(run.output.find("Dateien: 2, Kopiert: 2, Fehler: 0"), std::string::npos);
  EXPECT_EQ(run.errors, "");
}

TEST(DurableEndTest, ASyncThatFailsIsSaidWithItsReasonAndFailsTheRun) {
  MemoryFileSystem file_system;
  TwoFiles(file_system);
  file_system.durability = [] { return platform::kErrNotDurable; };
  const Ended run = RunToItsEnd(file_system, NoEndRequest);
  EXPECT_EQ(run.not_durable, platform::kErrNotDurable);
  EXPECT_FALSE(run.cancelled);
  EXPECT_NE(run.errors.find("Die Daten konnten nicht vollständig auf das Ziel geschrieben werden: Schreiben auf den "
                            "Datenträger des Ziels fehlgeschlagen"),
            std::string::npos)
      << run.errors;
  // The lines stand as they were written; the summary follows the message.
  EXPECT_NE(run.output.find("Dateien: 2, Kopiert: 2, Fehler: 0"), std::string::npos);
}

TEST(DurableEndTest, ARequestToEndTheProgramEndsTheWaitAsACancel) {
  MemoryFileSystem file_system;
  TwoFiles(file_system);
  // A sync that does not end until the test is over: the wait ends at the
  // request, and the sync goes on beside it.
  auto gate = std::make_shared<Gate>();
  file_system.durability = [gate] {
    end_requested.store(true);
    gate->Pass();
    return uint32_t{0};
  };
  const Ended run = RunToItsEnd(file_system, EndRequested);
  gate->Open();
  end_requested.store(false);
  EXPECT_TRUE(run.cancelled);
  EXPECT_NE(run.output.find("Es wurde durch den Benutzer abgebrochen!"), std::string::npos);
  EXPECT_NE(run.output.find("Dateien: 2, Kopiert: 2, Fehler: 0"), std::string::npos);
}

TEST(ProofLineTest, TheSummaryTellsTheProofsWhenTheyWereAskedFor) {
  struct Case {
    bool prove;
    FileSystem::ProofCounts counts;
    const char* line;  // nullptr: none
  } cases[] = {
      {false, {2, 0}, nullptr},
      {true, {2, 0}, "Geprüft: 2, abweichend: 0\r\n"},
      {true, {19998, 1234}, "Geprüft: 19.998, abweichend: 1.234\r\n"},
      {true, {0, 0}, "Geprüft: 0, abweichend: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "without /P");
    MemoryFileSystem file_system;
    TwoFiles(file_system);
    file_system.proofs = c.counts;
    const Ended run = RunToItsEnd(file_system, NoEndRequest, c.prove);
    EXPECT_EQ(file_system.proving, c.prove);
    const std::string summary = "Dateien: 2, Kopiert: 2, Fehler: 0\r\n";
    if (c.line == nullptr) {
      EXPECT_TRUE(run.output.ends_with(summary)) << run.output;
      EXPECT_EQ(run.output.find("Geprüft"), std::string::npos);
    } else {
      // Its own line, right after the counts.
      EXPECT_TRUE(run.output.ends_with(summary + c.line)) << run.output;
    }
  }
}

}  // namespace
}  // namespace quenda
