// Every way a run ends before its last file: Escape, the answer B, the end
// of the input at a question, a reader of the output that went away, a
// request from outside (Ctrl+C and the like), and an exception. Each goes
// one way: nothing more starts, nothing after the file where the run ends is
// placed, the copies not placed go with their temporary files, and the
// target holds exactly the files whose lines say so.
#include "app/copy_job.h"

#include <algorithm>
#include <limits>

#include "console/console.h"

namespace quenda {

CopyJob::~CopyJob() {
  Abandon();
  file_system_.WhilePlacingWaits({});
}

bool CopyJob::HearEscape(bool at_walk) {
  if (cancelled_) return true;
  if (printer_.OutputLost() != 0) {
    // Nobody reads any more: the run stops as after Escape, at the last
    // file whose line could be written.
    Cancel(/*at_front=*/true);
  } else if (end_requested_() || EscapePressed()) {
    Cancel(/*at_front=*/!at_walk);
  }
  return cancelled_;
}

void CopyJob::Cancel(bool at_front) {
  cancelled_ = true;
  // No copy waits any longer for a share that went away.
  file_system_.EndShareWaits();
  // Copies handed over but not begun do not start, nor do those waiting to
  // be handed over: as if the walk had stopped before them, they are
  // neither shown nor counted, and nothing after them is placed.
  uint64_t cut = std::numeric_limits<uint64_t>::max();
  const std::vector<uint64_t> not_begun = runner_.DropNotBegun();
  plan_.TakenBack(not_begun);
  for (const uint64_t id : not_begun) cut = std::min(cut, id - 1);
  for (const PlannedFile& file : plan_) {
    if (!file.dropped && (file.state == PlannedFile::State::kWaiting || file.requeued)) {
      cut = std::min(cut, file.id - 1);
      break;
    }
  }
  if (plan_.Empty()) return;
  // The run ends at the oldest file not yet settled, whose line or
  // question may be shown: nothing after it is placed, as when the files go
  // one at a time. (Heard by the walk before its next file while no line
  // has begun, the walk's own place decides: every file it has handed over
  // and a worker has begun counts as begun.)
  const PlannedFile& front = plan_.Front();
  const bool shown =
      front.line_begun || (front.state == PlannedFile::State::kUnderWay && front.control.begun.load());
  if (printer_.OutputLost() != 0 && front.state != PlannedFile::State::kDone) {
    // No line can be written any more: not even the oldest file is placed.
    cut = std::min(cut, front.id - 1);
  } else if (at_front || shown) {
    cut = std::min(cut, front.id);
  }
  if (cut != std::numeric_limits<uint64_t>::max()) plan_.DropAfter(cut);
  // Escape stops a large file within its copy, and every copy whose data
  // will not be placed.
  for (PlannedFile& file : plan_) {
    if (file.state != PlannedFile::State::kUnderWay) continue;
    if (file.dropped || file.control.size.load() >= kProgressFileSize) plan_.StopCopy(file);
  }
}

void CopyJob::EndAtShareGivenUp(PlannedFile& file, uint32_t error) {
  // The wait for the share has run out on an earlier file, which failed
  // with its reason: this one ends the run at once, with one message
  // instead of a failed line for every file still to come.
  plan_.SettledDone(file, FileOutcome::kCancelled, /*copy_line=*/true);
  if (share_given_up_ != 0) {
    PassOver(file);
    return;
  }
  if (cancelled_) return;
  share_given_up_ = error;
  Cancel(/*at_front=*/true);
}

void CopyJob::PassOver(PlannedFile& file) {
  // Copies under way when the run ended at a share given up were stopped
  // or met it too: as if the run had ended before them, they are neither
  // shown nor counted.
  if (!file.line_begun) plan_.Drop(file);
}

bool CopyJob::ShowShareWait() {
  // On a console the line of the file under way shows how long the run has
  // waited for the share; without one, the share gate's report says it.
  const ShareWaitShown wait = file_system_.ShareWait();
  if (!wait.waiting || ConsoleState.Redirected || plan_.Empty()) return false;
  PlannedFile& front = plan_.Front();
  // Under way, or being placed.
  if ((front.state != PlannedFile::State::kUnderWay && front.state != PlannedFile::State::kStaged) || front.dropped) {
    return false;
  }
  if (!front.line_begun) BeginLine(front);
  printer_.Waiting(wait.waited_ms / 1000);
  return true;
}

bool CopyJob::PollWhilePlacing() {
  ShowShareWait();
  return HearEscape(/*at_walk=*/false);
}

void CopyJob::Abandon() noexcept {
  try {
    cancelled_ = true;
    plan_.TakenBack(runner_.DropNotBegun());
    for (PlannedFile& file : plan_) {
      plan_.Drop(file);
      plan_.StopCopy(file);
    }
    // The workers may touch nothing of the plan once it is gone.
    while (plan_.UnderWay() > 0) {
      runner_.WaitForFinished(finished_, plan_.UnderWay(), -1);
      for (CopyDone& done : finished_) plan_.Finished(done);
      finished_.clear();
    }
    TakeBackDropped();
    while (!plan_.Empty()) plan_.PopFront();
  } catch (...) {
    // Nothing more can be done here: the end handlers remove what is left.
  }
}

}  // namespace quenda
