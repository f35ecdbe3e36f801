// The run's progress as the console's title tells it.
#include "app/run_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

// The percentage follows bytes and falls back to files when no bytes were found: 1.1 of 2.0 GB
// gives 55 %, though 8,400 of 12,000 files would be 70 %. The time left appears only once the
// count is complete, from the bytes still to do at the rate so far: 1.5 GB at 40 MB/s is 37.5 s,
// shown as 0:38.
TEST(RunProgressTest, TitleTellsCountsRateAndTimeLeft) {
  // Decimal, as the title's units are; with 2^30 bytes the expected figures would no longer match.
  const int64_t kGB = 1000LL * 1000 * 1000;
  const struct {
    const char* what;
    // In order: files found, files done, bytes found, bytes done, count complete, elapsed
    // milliseconds. So 1,100,000,000 bytes in 20,000 ms make 55,0 MB/s.
    ProgressCounts counts;
    const char16_t* title;
  } rows[] = {
      {"the start: nothing done, no rate yet", {20000, 0, 2600000000, 0, false, 200},
       u"Quenda 0 % – 0 von 20.000 Dateien, 0,0 von 2,6 GB"},
      {"the count still going: no time left", {12000, 8400, 2 * kGB, 1100000000, false, 20000},
       u"Quenda 55 % – 8.400 von 12.000 Dateien, 1,1 von 2,0 GB, 55,0 MB/s"},
      {"the count complete: the time left at the rate so far", {20000, 8400, 2600000000, 1100000000, true, 27500},
       u"Quenda 42 % – 8.400 von 20.000 Dateien, 1,1 von 2,6 GB, 40,0 MB/s, noch 0:38"},
      {"hours left", {3, 1, 10 * kGB, 100000000, true, 10000},
       u"Quenda 1 % – 1 von 3 Dateien, 0,1 von 10,0 GB, 10,0 MB/s, noch 16:30"},
      {"more than an hour", {3, 1, 100 * kGB, 1 * kGB, true, 100000},
       u"Quenda 1 % – 1 von 3 Dateien, 1,0 von 100,0 GB, 10,0 MB/s, noch 2:45:00"},
      {"empty files only: the percentage and the time left by files", {10, 4, 0, 0, true, 2000},
       u"Quenda 40 % – 4 von 10 Dateien, 0,0 von 0,0 KB, 0,0 KB/s, noch 0:03"},
      {"done ahead of the count: never more than all", {3, 5, 100, 900, false, 500},
       u"Quenda 100 % – 5 von 5 Dateien, 0,9 von 0,9 KB"},
      {"all done: nothing left to tell", {4, 4, 4000000, 4000000, true, 2000},
       u"Quenda 100 % – 4 von 4 Dateien, 4,0 von 4,0 MB, 2,0 MB/s"},
      {"terabytes", {1234567, 1000, 3500 * kGB, 2 * kGB, false, 60000},
       u"Quenda 0 % – 1.000 von 1.234.567 Dateien, 0,0 von 3,5 TB, 33,3 MB/s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(TextToUtf8(ProgressTitle(row.counts)), TextToUtf8(row.title));
  }
}

TEST(RunProgressTest, FilesDoneBeforeOrAfterTheCountGetTheirBytesOnce) {
  // The count and the copies meet the files in every order: each file's
  // bytes count as done once, and never as more than found.
  const struct {
    const char* what;
    std::vector<std::string> steps;  // "c:<name>" counted, "d:<name>" done, "end" the count complete
  } rows[] = {
      {"counted, then done", {"c:a", "c:b", "d:a", "d:b", "end"}},
      {"done before counted", {"d:a", "d:b", "c:a", "c:b", "end"}},
      {"mixed", {"c:a", "d:b", "d:a", "c:b", "end"}},
      {"done after the count is complete", {"c:a", "c:b", "end", "d:b", "d:a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh tally for each row, or the files of earlier rows would add to the totals.
    ProgressTally tally;
    // Unequal sizes that sum to 1024, so bytes booked to the wrong file or twice change the total.
    const auto size = [](const std::string& name) { return name == "a" ? int64_t{1000} : int64_t{24}; };
    for (const std::string& step : row.steps) {
      // Must be tested first: "end" does not begin with 'c' and would otherwise be taken for a
      // done file.
      if (step == "end") {
        tally.CountComplete();
      } else if (step[0] == 'c') {
        tally.Counted(Utf8ToText(step.substr(2)), size(step.substr(2)));
      } else {
        // Only the name is passed, so for "d:a" before "c:a" the size becomes known with the later
        // count.
        tally.Done(Utf8ToText(step.substr(2)));
      }
      // Checked after each step, since a passing excess could be gone by the end.
      EXPECT_LE(tally.Counts().bytes_done, 1024);
    }
    EXPECT_EQ(tally.Counts().files_found, 2);
    EXPECT_EQ(tally.Counts().files_done, 2);
    EXPECT_EQ(tally.Counts().bytes_found, 1024);
    EXPECT_EQ(tally.Counts().bytes_done, 1024);
    // Still set in the row where files are done after "end".
    EXPECT_TRUE(tally.Counts().count_complete);
  }
}

}  // namespace
}  // namespace quenda
