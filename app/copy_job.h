// One copy run from its header to its summary: the walk or the single
// folder, each folder's files, each file's collision and copy, and the
// status line and counters of every file.
#pragma once

#include <cstdint>

#include "app/copy_options.h"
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

class CopyJob : private FolderVisitor {
 public:
  CopyJob(const CopyOptions& options, FileSystem& file_system);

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

  // Settles the file's collision, then copies it; the file's outcome.
  FileOutcome CopyOneFile(const Text& source_path, Text target_path);

  // The end of a file's status line and its counts.
  void Report(FileOutcome outcome);

  const CopyOptions options_;
  FileSystem& file_system_;
  CollisionPolicy policy_;
  RunTotals totals_;
  bool cancelled_ = false;
};

// Decimal text of a count with a "." before every group of three digits.
Text GroupThousands(int32_t count);

}  // namespace quenda
