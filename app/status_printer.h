// The run's output: its header, one status line per file with its progress
// on a console, the message of a folder not made, and the summary. The job
// tells it what happened; it alone knows the cursor and the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/file_outcome.h"
#include "common/text.h"

namespace quenda {

// The counts of a run, shown in its summary.
struct RunTotals {
  int32_t found = 0;   // files whose source and target paths differ
  int32_t copied = 0;  // files whose data, time and attributes all arrived
  int32_t errors = 0;  // files that failed (data, time or attributes), folders not made or not read
  int32_t not_carried = 0;  // files placed without their time or attributes
};

class StatusPrinter {
 public:
  void Header(bool recurse, TextView mask, TextView source_root, TextView target_root);
  // "Kopiere "source"..." begins the line of a file's copy.
  void BeginLine(TextView source);
  // "Lese Ordner "folder"..." begins the line of a source folder that could
  // not be read.
  void BeginFolderLine(TextView folder);
  // Shows how far the copy of the begun line is, as a percentage after its
  // "...", where the line and the text fit in one row of a console window.
  void Progress(int percent);
  // Shows, in the place of the percentage, that the copy of the begun line
  // waits for a share that went away, and for how long it has waited.
  void Waiting(int64_t seconds);
  // Ends a file's line with its outcome ("OK.", "Fehler!" or nothing) and
  // counts it; a reason follows on standard error. A line not begun is just
  // the outcome.
  void EndLine(FileOutcome outcome, TextView reason, RunTotals& totals);
  // A whole line at once, for a file or folder already settled when its
  // line is due: its beginning and its outcome go out in one write, one
  // call to the console per line.
  void FileLine(TextView source, FileOutcome outcome, TextView reason, RunTotals& totals);
  void FolderLine(TextView folder, FileOutcome outcome, TextView reason, RunTotals& totals);
  // The message of a target folder that could not be made and, where
  // someone at the console can answer, the wait for a key; then its reason.
  // True when that key is Escape.
  bool FolderNotMade(TextView folder, TextView reason);
  // The line of a run that ended because a share stayed away (target: the
  // target's, otherwise the source's); before the summary.
  void ShareGivenUp(bool target);
  // Shows on a console, on the last line, that the run waits for its data
  // to reach the target's disk; takes it away again (shown false).
  void Flushing(bool shown);
  // The closing lines: cancelled, nothing found, the counts.
  void Summary(const RunTotals& totals, bool cancelled);
  // The line of the proofs after the summary (/P): copies read back and
  // compared, and how many of them differed.
  void ProofLine(int32_t proven, int32_t differed);

  // Standard output can no longer be written: 0 while it can, otherwise the
  // system error code of the failed write. Nothing more is written then.
  uint32_t OutputLost() const { return lost_; }
  void Lose(uint32_t error) { lost_ = error != 0 ? error : 1; }

 private:
  // Standard output through these two only: a failed write is kept.
  void Write(TextView text);
  void WriteLineOut(TextView text);
  // What only the console shows (progress), never the run's log.
  void WriteOnScreen(TextView text);
  // Shows percent, or takes the shown text away (percent < 0).
  void ShowProgress(int percent);
  // Shows text after the line's "..." in place of what is shown there
  // (empty: takes it away), where the line and widest characters fit.
  void ShowAfterLine(TextView text, int32_t widest);
  // Puts the line's beginning, form filled with subject, into line_; the
  // subject is the one a reason names.
  void LineBegins(const char16_t* form, TextView subject);
  // Writes that beginning now; the outcome follows later (EndLine).
  void ShowLineBegun(const char16_t* form, TextView subject);
  // Writes line_ (the line's beginning, or nothing), the outcome and the
  // line end in one write; counts the outcome; the reason follows on
  // standard error.
  void WriteLine(FileOutcome outcome, TextView reason, RunTotals& totals);

  // The text of the line being written; kept for its room.
  Text line_;
  // Characters of the current line as written, without its progress.
  int32_t line_length_ = 0;
  // Characters of progress shown after the line's "...".
  size_t progress_shown_ = 0;
  int progress_percent_ = -1;
  uint32_t lost_ = 0;
  Text subject_;  // the file or folder of the line begun last, named with its reason
  bool file_line_ = false;  // the line begun last is a file's (it counts in the run's progress)
};

// Decimal text of a count with a "." before every group of three digits.
Text GroupThousands(int32_t count);

}  // namespace quenda
