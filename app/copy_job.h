// One copy run from its header to its summary: the walk or the single
// folder, each folder's files, each file's collision and copy, and the
// status line and counters of every file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "app/collision.h"
#include "app/copy_options.h"
#include "app/copy_runner.h"
#include "app/file_outcome.h"
#include "app/file_system.h"
#include "app/tree_walker.h"
#include "common/text.h"

namespace quenda {

// The counts of a run, shown in its summary.
struct RunTotals {
  int32_t found = 0;   // files whose source and target paths differ
  int32_t copied = 0;  // files whose data, time and attributes all arrived
  int32_t errors = 0;  // files whose data failed, and folders not made
};

// The job decides everything on its own thread, in walk order: folders,
// collisions, prompts, new names. Copies whose target is settled go to the
// runner, several at once; their lines are printed strictly in walk order,
// exactly as if the files went one at a time.
class CopyJob : private FolderVisitor, private PendingCopies {
 public:
  CopyJob(const CopyOptions& options, FileSystem& file_system, CopyRunner& runner);

  // Prints the run header, copies the source folder or the whole tree, and
  // prints the cancellation, nothing-found and summary lines.
  void RunCopy();

  // Makes the folder's counterpart in the target and copies its matching
  // files.
  void CopyFolderFiles(const Text& folder);

  const RunTotals& Totals() const { return totals_; }
  bool Cancelled() override { return cancelled_; }

 private:
  void VisitFolder(const Text& folder) override { CopyFolderFiles(folder); }
  bool CancelRequested() override;

  // Settles the file's collision, then hands it to the runner. Without
  // test_first the copy goes without a collision test and takes its name
  // only where nothing stands; when something does, its collision is
  // settled afterwards, still in walk order (SettleRefused).
  void CopyOneFile(const Text& source_path, Text target_path, bool test_first);

  // A file in walk order whose line is not finished yet.
  struct Entry {
    uint64_t id = 0;
    Text source;
    Text target;
    bool copy_line = false;     // a copy was tried: "Kopiere ..." begins the line
    bool line_begun = false;
    bool done = false;
    bool tested = true;  // its target name was tested before the copy
    FileOutcome outcome = FileOutcome::kDataFailed;
    std::shared_ptr<CopyControl> control;  // while its copy is under way
    // Its copy, not tested first, found the name taken: the collision is
    // still to be settled.
    bool Refused() const { return done && outcome == FileOutcome::kTargetExists; }
  };
  // A target name that a copy under way writes.
  struct Reservation {
    uint64_t id = 0;
    Text target;
  };

  // Waits until one more copy may start.
  void WaitForRoom();
  void AddFinished(const Text& source, bool copy_line, FileOutcome outcome);
  void StartCopy(const Text& source, const Text& target, bool replaces, bool tested);
  // Hands the entry's copy to target over to the runner.
  void HandOver(Entry& entry, const Text& target, bool replaces);
  // Whether the oldest line is that of a copy not tested first that found
  // its name taken: its collision is still to be settled.
  bool FrontRefused() const;
  // Settles the oldest line's collision once every copy under way has
  // finished: as the test before the copy would have, with the same prompt,
  // and copies the file again where the answer says so.
  void SettleRefused();
  // Ends the run at the user's wish: no further file starts.
  void Cancel();
  // The name of a copy no longer under way is free again.
  void Forget(uint64_t id);
  // Takes a copy's outcome and prints what is ready.
  void Finished(const CopyDone& done);
  // Waits for `count` copies under way (or all of them, when fewer are)
  // and prints what is ready; meanwhile, on a console, shows the progress of
  // a large file and hears Escape.
  void CompleteOne(size_t count = 1);
  // A few times a second while the job waits for a copy.
  void WhileWaiting();
  // Shows the oldest line's progress as a percentage after its "...", or
  // takes it away again (percent < 0).
  void ShowProgress(int percent);
  // Prints the lines that are ready, in walk order: the beginning of the
  // oldest unfinished line, and every finished one before it.
  void PrintReady();
  // The end of a file's status line and its counts.
  void Report(FileOutcome outcome);

  // PendingCopies
  bool Reserved(TextView path) override;
  void FinishAll() override;

  const CopyOptions options_;
  FileSystem& file_system_;
  CopyRunner& runner_;
  CollisionPolicy policy_;
  RunTotals totals_;
  bool cancelled_ = false;
  bool settling_ = false;  // inside SettleRefused
  std::deque<Entry> lines_;
  // Characters of the oldest line as written, without its progress.
  int32_t line_length_ = 0;
  // Characters of progress shown after the oldest line's "...".
  size_t progress_shown_ = 0;
  int progress_percent_ = -1;
  std::vector<Reservation> reserved_;
  uint64_t next_id_ = 0;
};

// Decimal text of a count with a "." before every group of three digits.
Text GroupThousands(int32_t count);

}  // namespace quenda
