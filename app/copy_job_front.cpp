// The front of the plan: the oldest files of the run, settled one after the
// other in walk order. A staged copy is placed under its name here, once
// every file before it is settled; a name found taken gets its question
// here, where the test before the copy would have asked; a folder whose
// contents are in place gets its time and attributes; and each file gets
// its line.
#include "app/copy_job.h"

#include <exception>

#include "app/share_wait.h"
#include "common/exceptions.h"
#include "platform/errors.h"
#include "platform/share_errors.h"
#include "system/error_texts.h"

namespace quenda {

void CopyJob::Advance() {
  TakeBackDropped();
  while (!plan_.Empty()) {
    PlannedFile& file = plan_.Front();
    if (file.dropped) {
      if (file.state == PlannedFile::State::kUnderWay) return;
      plan_.PopFront();  // its temporary file, if any, goes with it
      continue;
    }
    switch (file.state) {
      case PlannedFile::State::kWaiting:
      case PlannedFile::State::kUnderWay:
      case PlannedFile::State::kLook:
        return;
      case PlannedFile::State::kStaged:
      case PlannedFile::State::kPlaced:
        // A request from outside to end the run, or a reader gone, stops
        // the placing at once (and takes a copy placed ahead away again).
        if (!cancelled_ && (end_requested_() || printer_.OutputLost() != 0)) {
          HearEscape(/*at_walk=*/false);
          continue;
        }
        if (file.state == PlannedFile::State::kPlaced) {
          // Placed by its copy: in its turn it is one placed here.
          file_system_.PlacedAheadTurn(*file.staged, file.target);
          plan_.Placed(file, file.staged->TimeCarried(), file.staged->AttributesCarried());
          continue;
        }
        PlaceStaged(file);
        continue;
      case PlannedFile::State::kNameTaken:
        if (cancelled_) {
          // No question after the user has ended the run: the file is
          // passed over as one the run never reached.
          plan_.Drop(file);
          continue;
        }
        SettleTaken(file);
        continue;
      case PlannedFile::State::kDone:
        break;
    }
    // A copy that met the share given up is met here in walk order, as one
    // at a time would meet it: the first such file fails with the share's
    // reason (the one that waited), the next ends the run.
    if (file.outcome == FileOutcome::kDataFailed && IsShareGivenUp(file.error) && !cancelled_) {
      if (!share_failure_shown_) {
        const uint32_t went_away_with = file_system_.ShareWait().error;
        plan_.Failed(file, went_away_with != 0 ? went_away_with : platform::kErrGenFailure);
      } else {
        EndAtShareGivenUp(file, file.error);
        continue;
      }
    }
    if (file.outcome == FileOutcome::kDataFailed && file.copy_line && !file.folder_end &&
        platform::ClassifyPassingError(file.error, file.target) != platform::PassingError::kNone) {
      share_failure_shown_ = true;
    }
    if (file.folder_end) {
      FinishFolder(file);
      if (!file.copy_line) {
        plan_.PopFront();
        continue;
      }
    } else if (!file.folder_line) {
      // A file counts as found once its turn has come: one the run ended
      // before, dropped, never gets here.
      ++totals_.found;
    }
    PrintLine(file);
    plan_.PopFront();
  }
}

void CopyJob::PlaceStaged(PlannedFile& file) {
  // Every file before this one is settled: it may now appear in the target.
  uint32_t error = 0;
  FileSystem::PlaceResult placed = FileSystem::PlaceResult::kFailed;
  const bool was_cancelled = cancelled_;
  try {
    placed = file_system_.Place(*file.staged, file.target, file.replaces, error);
  } catch (const std::exception&) {
    error = platform::kErrGenFailure;
  }
  switch (placed) {
    case FileSystem::PlaceResult::kPlaced:
      plan_.Placed(file, file.staged->TimeCarried(), file.staged->AttributesCarried());
      return;
    case FileSystem::PlaceResult::kNameTaken:
      // A name never tested is settled now, as the test would have; a name
      // tested and found free, or a line already shown, fails: what stands
      // there now is never replaced, and no question is glued to a line.
      if (!file.settled && !file.line_begun) {
        plan_.NameTaken(file);
      } else {
        plan_.Failed(file, platform::kErrAlreadyExists);
      }
      return;
    case FileSystem::PlaceResult::kFailed:
      if (cancelled_ && !was_cancelled && !IsShareGivenUp(error)) {
        // Escape while its placement waited for the share: the run ends at
        // this file, as at one being copied.
        plan_.SettledDone(file, FileOutcome::kCancelled, /*copy_line=*/true);
      } else {
        plan_.Failed(file, error);
      }
      return;
  }
}

void CopyJob::SettleTaken(PlannedFile& file) {
  // Every earlier file has its line: the file stands where the test before
  // its copy would have asked. Later files are not placed yet, as if they
  // had not been copied: their names do not count as taken. Those placed
  // ahead leave their names again and are copied anew in their turn.
  TakeBackAhead(file.id);
  struct ResumeAhead {
    CopyPlan& plan;
    ~ResumeAhead() { plan.PausePlacingAhead(false); }
  } resume{plan_};
  Text target = file.target;
  Settlement settled;
  try {
    settled = SettleCollision(file_system_, target, policy_, NoReservedNames(), /*may_ask=*/true, file.source);
  } catch (const EInOutError& error) {
    // The question could not be written: the run ends before this file.
    printer_.Lose(error.ErrorCode());
    plan_.Drop(file);
    HearEscape(/*at_walk=*/false);
    return;
  } catch (const std::exception&) {
    // Whatever fails while one file is handled ends only that file.
    plan_.Failed(file, platform::kErrGenFailure, {}, /*copy_line=*/false);
    return;
  }
  switch (settled.action) {
    case Settlement::Action::kSkip:
      plan_.SettledDone(file, FileOutcome::kSkipped, /*copy_line=*/false);
      break;
    case Settlement::Action::kUnchanged:
      plan_.SettledDone(file, FileOutcome::kUnchanged, /*copy_line=*/false);
      break;
    case Settlement::Action::kCancel:
      plan_.SettledDone(file, FileOutcome::kCancelled, /*copy_line=*/false);
      Cancel(/*at_front=*/true);
      break;
    default:
      // A folder of the target's name is neither entered nor replaced.
      if (settled.target_kind == FileSystem::Kind::kFolder) {
        plan_.Failed(file, platform::kErrDirectory);
        break;
      }
      // Placed at the settled name now when its data are staged; a large
      // file that looked first is copied now and placed in its turn.
      plan_.SettledToCopy(file, target, Replaces(settled));
      break;
  }
  plan_.PausePlacingAhead(false);
  HandOverWaiting();
}

void CopyJob::TakeBackAhead(uint64_t id) {
  // No copy places itself any more until the name is settled; those that
  // may have begun to are waited for.
  plan_.PausePlacingAhead(true);
  while (plan_.AheadUnderWay() > 0) {
    if (runner_.WaitForFinished(finished_, plan_.AheadUnderWay(), kWaitTick) > 0) TakeIn(finished_);
  }
  plan_.TakeBackAfter(id);
  TakeBackDropped();
}

void CopyJob::TakeBackDropped() {
  std::vector<PlacedToTakeBack>& taken = plan_.ToTakeBack();
  if (taken.empty()) return;
  for (PlacedToTakeBack& placed : taken) {
    try {
      file_system_.TakeBackPlaced(*placed.staged, placed.target);
    } catch (const std::exception&) {
      // Nothing more can be done for it: the next file goes on.
    }
  }
  taken.clear();
}

void CopyJob::FinishFolder(PlannedFile& folder) {
  // Placing the files changed the folder's time: it gets its source's now
  // (with /V, where the folders are the source's), then its attributes,
  // which may take away the write access the copy needed.
  FileOutcome outcome = FileOutcome::kCopied;
  Text reason;
  // Its owner, group and extended attributes (a default ACL) first: the
  // attributes go last.
  const bool extras = !options_.recurse || file_system_.CarryFolderExtras(folder.source, folder.target);
  if (options_.recurse && !file_system_.WriteLastWriteTime(folder.target, folder.folder_time)) {
    outcome = FileOutcome::kNotCarried;
    reason = kTimeNotCarried;
  }
  if ((!file_system_.WriteFolderAttributes(folder.target, folder.folder_attributes, folder.folder_made) || !extras) &&
      outcome == FileOutcome::kCopied) {
    outcome = FileOutcome::kNotCarried;
    reason = kAttributesNotCarried;
  }
  // A link or a file put in the folder's place meanwhile is why: nothing
  // was set where it leads.
  if (outcome != FileOutcome::kCopied) {
    TextView name = folder.target;
    while (name.size() > 1 && name.back() == u'\\') name.remove_suffix(1);
    if (file_system_.EntryStatus(name).kind == FileSystem::Kind::kFile) {
      reason = ReasonText(platform::kErrFolderReplaced);
    }
  }
  plan_.FolderFinished(folder, outcome, std::move(reason));
}

void CopyJob::PrintLine(const PlannedFile& file) {
  const Text& reason = file.outcome == FileOutcome::kDataFailed && file.reason.empty() && file.error != 0
                           ? ReasonText(file.error)
                           : file.reason;
  // A file left alone under /D has no line: a run over many files shows
  // only those that changed. A line not begun yet goes out whole.
  if (file.folder_line) {
    printer_.FolderLine(file.source, file.outcome, reason, totals_);
  } else if (file.copy_line && !file.line_begun) {
    printer_.FileLine(file.source, file.outcome, reason, totals_);
  } else if (file.outcome != FileOutcome::kUnchanged) {
    printer_.EndLine(file.outcome, reason, totals_);
  }
  // A file whose data arrived without its time or attributes failed, and
  // counts in Fehler; a folder's line counts in none.
  if (file.outcome == FileOutcome::kNotCarried && !file.folder_end) ++totals_.errors;
}

void CopyJob::BeginLine(PlannedFile& file) {
  printer_.BeginLine(file.source);
  plan_.LineBegun(file);
}

}  // namespace quenda
