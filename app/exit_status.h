// What the program's exit status tells a script or a scheduler.
#pragma once

#include "app/status_printer.h"

namespace quenda {

enum class ExitStatus : int {
  kDone = 0,         // every file found was copied or deliberately left alone; also help asked for
  kFailed = 1,       // at least one file or folder failed (data, time or attributes)
  kCancelled = 2,    // the user ended the run: Escape, answer B or N, input ended at a question
  kNotStarted = 3,   // wrong arguments, a source or drive missing, the target folder not made
  kOutputLost = 4,   // standard output could no longer be written (its reader went away)
  kUnexpected = 5,   // an unexpected error ended the program (reported as an exception)
};

// The status of a copy run from its counts.
inline ExitStatus StatusOfRun(const RunTotals& totals, bool cancelled) {
  if (cancelled) return ExitStatus::kCancelled;
  if (totals.errors > 0 || totals.not_carried > 0) return ExitStatus::kFailed;
  return ExitStatus::kDone;
}

}  // namespace quenda
