// The progress of the whole run, shown in the console's title: files and
// bytes done of those found so far, the rate, and the time left once the
// count is complete. A walk of its own counts the source's files and bytes
// ahead of the copies, on a thread of its own; the run never waits for it.
// The title is set a few times a second at most, never on a file, a pipe
// or the log, and the title that was there is put back at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/copy_options.h"
#include "common/text.h"

namespace quenda {

// What the title tells.
struct ProgressCounts {
  int64_t files_found = 0;
  int64_t files_done = 0;
  int64_t bytes_found = 0;
  int64_t bytes_done = 0;
  bool count_complete = false;  // every file of the source has been counted
  int64_t elapsed_ms = 0;       // since the run began
};

// The title for the counts: "Quenda 42 % – 8.400 von 20.000 Dateien, 1,1
// von 2,6 GB, 45,0 MB/s, noch 0:38"; the rate from the second second on,
// the time left once the count is complete.
Text ProgressTitle(const ProgressCounts& counts);

// The counts of the run as the walk of the count and the lines of the
// copies report them, in whichever order they meet a file: a file done
// before the count reaches it gets its bytes counted as done when it does.
// Not locked: its owner serialises the calls.
class ProgressTally {
 public:
  // The count has found a file of size bytes.
  void Counted(Text source, int64_t size);
  // Every file has been counted.
  void CountComplete();
  // A file's line has been written.
  void Done(TextView source);
  const ProgressCounts& Counts() const { return counts_; }
  void SetElapsed(int64_t ms) { counts_.elapsed_ms = ms; }

 private:
  ProgressCounts counts_;
  // Sizes of files counted and not yet done, and files done before the
  // count reached them.
  std::unordered_map<Text, int64_t> sizes_;
  std::unordered_set<Text> done_uncounted_;
};

class RunProgress {
 public:
  // Shows the progress where a console can show it; otherwise does nothing.
  explicit RunProgress(const CopyOptions& options);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // A file's line has been written: it is done, whatever its outcome.
  void FileDone(TextView source);

 private:
  void Count(Text source_root, Text mask, Text target_root, bool recurse);
  void Tick();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  ProgressTally tally_;
  std::atomic<bool> counting_stop_{false};
  std::thread counter_;
  std::thread ticker_;
  bool shown_ = false;
};

// The files done go to the run's progress, where one is shown.
void NoteFileDone(TextView source);

}  // namespace quenda
