#include "app/copy_job.h"

#include <exception>

#include "app/ordered_placement.h"
#include "common/exceptions.h"
#include "console/console.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "system/error_texts.h"

namespace quenda {

namespace {

// Files in walk order whose lines may wait behind one slow copy, beyond the
// copies under way: bounds the memory a run of skipped files can take.
constexpr size_t kMaxWaitingLines = 256;

// How often, in milliseconds, the progress is shown and Escape is heard
// while the job waits for a copy: four times a second.
constexpr int kWaitTick = 250;

// Whether a copy to a name settled as `kind` takes the place of a file:
// the one rule for a first copy and for one settled after its name was
// found taken.
bool Replaces(FileSystem::Kind kind) { return kind == FileSystem::Kind::kFile; }

}  // namespace

CopyJob::CopyJob(const CopyOptions& options, FileSystem& file_system, CopyRunner& runner)
    : options_(options),
      file_system_(file_system),
      runner_(runner),
      // Names of copies under way are one name where the target's rule of
      // letter case says so: "A.txt" and "a.txt" on a FAT stick.
      plan_([this](TextView a, TextView b) {
        return file_system_.SamePath(a, b) ||
               (target_ignores_case_ && platform::UpperCase(a) == platform::UpperCase(b));
      }),
      policy_(options.collision) {}

void CopyJob::RunCopy() {
  const Text source_root = options_.SourceRoot();
  printer_.Header(options_.recurse, options_.FileMask(), source_root, options_.target_root);
  TreeWalker walker(file_system_, source_root, options_.FileMask(), options_.target_root, options_.recurse);
  WalkItem item;
  bool first = true;
  while (!cancelled_ && walker.Next(item)) {
    if (item.kind == WalkItem::Kind::kFolder) {
      // Escape is heard before every entry of the walk below the start.
      if (!first && HearEscape()) break;
      first = false;
      EnterFolder(item.folder, walker);
      continue;
    }
    if (item.kind == WalkItem::Kind::kUnreadable) {
      // Nothing of it is copied, and the user hears of it in its turn; its
      // line counts as one failure.
      plan_.AddFolderFailure(item.folder, ReasonText(item.error));
      LeaveFolder();
      continue;
    }
    if (item.kind == WalkItem::Kind::kFolderLeft) {
      LeaveFolder();
      continue;
    }
    // Room for one more copy first: Escape pressed meanwhile is heard before
    // this file, as when the files go one at a time.
    MakeRoom();
    if (HearEscape()) break;
    if (same_folder_) continue;
    ++totals_.found;
    CopyOneFile(item.folder + item.name, target_folder_ + item.name, test_first_);
  }
  FinishAll();
  printer_.Summary(totals_, cancelled_);
}

void CopyJob::EnterFolder(const Text& folder, TreeWalker& walker) {
  target_folder_ = options_.target_root + folder.substr(options_.SourceRoot().size());
  open_folders_.push_back(OpenFolder{folder, target_folder_, false, {}});
  // A folder this run has just made holds only what the run puts there: its
  // files' names are not tested one by one before their copies (which take
  // a name only where it is still free).
  bool created = false;
  uint32_t error = 0;
  if (!file_system_.CreateFolderTree(target_folder_, created, error)) {
    walker.SkipFiles();
    // The message and the wait for a key come after every earlier line.
    FinishAll();
    if (cancelled_) return;  // ended at an earlier file's question
    ++totals_.errors;
    if (printer_.FolderNotMade(target_folder_, ReasonText(error))) cancelled_ = true;
    return;
  }
  // A folder that was there already may hold what a killed run left: it
  // goes before anything is copied into the folder.
  if (!created) {
    for (const Text& left : file_system_.RemoveLeftTempFiles(target_folder_)) {
      WriteErrorLine(Format(u"Temporäre Datei eines abgebrochenen Laufs entfernt: \"%s\"", {left}));
    }
  }
  const FileSystem::Status source = file_system_.StatusOf(folder);
  // The copy must be able to write into the folder until its contents are
  // in place; its own attributes follow then (LeaveFolder).
  file_system_.WriteAttributes(target_folder_, platform::WithOwnerAccess(source.attributes));
  test_first_ = !created;
  target_ignores_case_ = file_system_.IgnoresLetterCase(target_folder_);

  // A file's source and target paths are equal exactly when the folders
  // are (the same name follows both), so that is settled once for the
  // folder. The target folder can also be the source folder under another
  // path (a link on the way to it): its files are then passed over the same
  // way, instead of being copied onto themselves.
  same_folder_ = file_system_.SamePath(folder, target_folder_);
  if (!same_folder_ && source.identity_known) {
    const FileSystem::Status target = file_system_.StatusOf(target_folder_);
    same_folder_ = target.identity_known && target.identity == source.identity;
  }
  if (same_folder_) {
    walker.SkipFiles();
    return;
  }
  // A source folder that is gone has its failure told by its listing.
  open_folders_.back().made = source.kind == FileSystem::Kind::kFolder;
  open_folders_.back().source = source;
}

void CopyJob::LeaveFolder() {
  if (open_folders_.empty()) return;
  const OpenFolder left = std::move(open_folders_.back());
  open_folders_.pop_back();
  // Everything of the folder is planned before its end: it is finished in
  // its turn, once its files are placed and its subfolders finished.
  if (left.made) plan_.AddFolderEnd(left.folder, left.target, left.source.last_write, left.source.attributes);
  Advance();
}

void CopyJob::FinishFolder(PlannedFile& folder) {
  // Placing the files changed the folder's time: it gets its source's now
  // (with /V, where the folders are the source's), then its attributes,
  // which may take away the write access the copy needed.
  folder.outcome = FileOutcome::kCopied;
  if (options_.recurse && !file_system_.WriteLastWriteTime(folder.target, folder.folder_time)) {
    folder.outcome = FileOutcome::kNotCarried;
    folder.reason = kTimeNotCarried;
  }
  if (!file_system_.WriteAttributes(folder.target, folder.folder_attributes) &&
      folder.outcome == FileOutcome::kCopied) {
    folder.outcome = FileOutcome::kNotCarried;
    folder.reason = kAttributesNotCarried;
  }
  // A folder that arrived whole has no line; one that did not has a line
  // like a file's, with what did not arrive.
  folder.copy_line = folder.outcome != FileOutcome::kCopied;
}

void CopyJob::CopyOneFile(const Text& source_path, Text target_path, bool test_first) {
  if (!test_first && !plan_.Reserved(target_path)) {
    HandOver(plan_.AddCopy(source_path, target_path, /*settled=*/false, /*replaces=*/false));
    Advance();
    return;
  }
  Settlement settled;
  try {
    if (!SettleBeforeCopy(source_path, target_path, settled)) {
      --totals_.found;  // ended before this file
      return;
    }
  } catch (const EInOutError& error) {
    // The question could not be written: the run ends before this file.
    printer_.Lose(error.ErrorCode());
    --totals_.found;
    HearEscape();
    return;
  } catch (const std::exception&) {
    // Whatever fails while one file is handled ends only that file.
    plan_.AddDone(source_path, false, FileOutcome::kDataFailed, ReasonText(platform::kErrGenFailure));
    Advance();
    return;
  }
  switch (settled.action) {
    case Settlement::Action::kSkip:
      plan_.AddDone(source_path, false, FileOutcome::kSkipped);
      break;
    case Settlement::Action::kUnchanged:
      plan_.AddDone(source_path, false, FileOutcome::kUnchanged);
      break;
    case Settlement::Action::kCancel:
      plan_.AddDone(source_path, false, FileOutcome::kCancelled);
      Cancel(/*at_file=*/true);
      break;
    case Settlement::Action::kCopy:
      // A folder of the target's name, also one reached through a link, is
      // neither entered nor replaced: the copy fails as creating the target
      // would.
      if (settled.target_kind == FileSystem::Kind::kFolder) {
        plan_.AddDone(source_path, true, FileOutcome::kDataFailed, ReasonText(platform::kErrDirectory));
      } else {
        HandOver(plan_.AddCopy(source_path, target_path, /*settled=*/true, Replaces(settled.target_kind)));
      }
      break;
    case Settlement::Action::kAsk:
    case Settlement::Action::kWait:
      break;  // not answered by SettleBeforeCopy
  }
  Advance();
}

bool CopyJob::SettleBeforeCopy(const Text& source_path, Text& target_path, Settlement& settled) {
  // The test may ask; a copy whose name was not tested may still find it
  // taken and ask first, and its answer may hold for this file too.
  while (!cancelled_ && plan_.UnsettledAhead()) WaitForCopies(1);
  for (;;) {
    if (cancelled_) return false;
    settled = SettleCollision(file_system_, target_path, policy_, plan_, /*may_ask=*/false, source_path);
    if (settled.action == Settlement::Action::kWait) {
      // A name that a copy under way writes is tested once it is placed.
      WaitForCopies(1);
      continue;
    }
    if (settled.action != Settlement::Action::kAsk) return true;
    // Every earlier file has its line before the question is asked.
    FinishAll();
    if (cancelled_) return false;
    settled = SettleCollision(file_system_, target_path, policy_, plan_, /*may_ask=*/true, source_path);
    if (settled.action != Settlement::Action::kWait) return true;
  }
}

void CopyJob::HandOver(PlannedFile& file) {
  runner_.Start(CopyTask{file.id, file.source, file.target, file.settled, file.replaces, file.control});
  // Copies that have ended meanwhile are taken in now, without waiting.
  CopyDone done;
  while (runner_.WaitForOne(done, 0)) TakeIn(done);
}

void CopyJob::MakeRoom() {
  for (;;) {
    const size_t capacity = runner_.Capacity();
    const size_t under_way = plan_.UnderWay();
    if (under_way == 0 || (under_way < capacity && plan_.Size() < capacity + kMaxWaitingLines)) return;
    // A full pool is let half empty before the walk goes on: the job then
    // wakes once for several copies, not for every one.
    WaitForCopies(under_way >= capacity ? (capacity + 1) / 2 : 1);
  }
}

void CopyJob::WaitForCopies(size_t count) {
  CopyDone done;
  while (plan_.UnderWay() > 0) {
    if (runner_.WaitForSome(done, count, kWaitTick)) {
      TakeIn(done);
      while (runner_.WaitForOne(done, 0)) TakeIn(done);
      break;
    }
    WhileWaiting();
  }
  Advance();
}

void CopyJob::WhileWaiting() {
  Advance();
  // The copy the run has waited a tick for shows its line from now on,
  // before Escape is heard; one soon done gets its line whole, in one write.
  if (!plan_.Empty()) {
    PlannedFile& front = plan_.Front();
    if (front.state == PlannedFile::State::kUnderWay && !front.dropped && !front.line_begun &&
        front.control->begun.load()) {
      BeginLine(front);
    }
  }
  HearEscape();
  if (plan_.Empty()) return;
  const PlannedFile& front = plan_.Front();
  if (front.state != PlannedFile::State::kUnderWay || !front.line_begun || front.dropped) return;
  const int64_t size = front.control->size.load();
  if (size >= kProgressFileSize) printer_.Progress(static_cast<int>(front.control->done.load() * 100 / size));
}

void CopyJob::TakeIn(CopyDone& done) {
  PlannedFile* file = plan_.Answered(done.id);
  if (file == nullptr) return;
  if (done.looked) file->settled = true;
  switch (done.result) {
    case CopyDone::Result::kPlaced:
      file->state = PlannedFile::State::kDone;
      Placed(*file, *done.staged);
      break;
    case CopyDone::Result::kStaged:
      file->state = PlannedFile::State::kStaged;
      // One that the run will not place goes at once.
      if (!file->dropped) file->staged = std::move(done.staged);
      break;
    case CopyDone::Result::kNameTaken:
      file->state = PlannedFile::State::kNameTaken;
      file->staged = std::move(done.staged);
      break;
    case CopyDone::Result::kFailed:
      file->state = PlannedFile::State::kDone;
      file->outcome = FileOutcome::kDataFailed;
      file->reason = ReasonText(done.error);
      break;
    case CopyDone::Result::kStopped:
      file->state = PlannedFile::State::kDone;
      file->outcome = FileOutcome::kCancelled;
      break;
  }
  done.staged.reset();
}

void CopyJob::Advance() {
  while (!plan_.Empty()) {
    PlannedFile& file = plan_.Front();
    if (file.dropped) {
      if (file.state == PlannedFile::State::kUnderWay) return;
      plan_.PopFront();  // its temporary file, if any, goes with it
      continue;
    }
    switch (file.state) {
      case PlannedFile::State::kUnderWay:
        return;
      case PlannedFile::State::kStaged:
        PlaceStaged(file);
        continue;
      case PlannedFile::State::kNameTaken:
        if (cancelled_) {
          // No question after the user has ended the run: the file is
          // passed over as one the run never reached.
          --totals_.found;
          file.dropped = true;
          runner_.Resolved(file.id);
          continue;
        }
        SettleTaken(file);
        continue;
      case PlannedFile::State::kDone:
        break;
    }
    if (file.folder_end) {
      FinishFolder(file);
      if (!file.copy_line) {
        plan_.PopFront();
        continue;
      }
    }
    // A file left alone under /D has no line: a run over many files shows
    // only those that changed. A line not begun yet goes out whole.
    if (file.folder_line) {
      printer_.FolderLine(file.source, file.outcome, file.reason, totals_);
    } else if (file.copy_line && !file.line_begun) {
      printer_.FileLine(file.source, file.outcome, file.reason, totals_);
    } else if (file.outcome != FileOutcome::kUnchanged) {
      printer_.EndLine(file.outcome, file.reason, totals_);
    }
    plan_.PopFront();
  }
}

void CopyJob::PlaceStaged(PlannedFile& file) {
  // Every file before this one is settled: it may now appear in the target.
  uint32_t error = 0;
  const CopyDone::Result placed =
      PlaceCopy(file_system_, *file.staged, file.target, file.replaces, file.settled || file.line_begun, error);
  if (placed == CopyDone::Result::kNameTaken) {
    // Its name was never tested: settled now, as the test would have.
    file.state = PlannedFile::State::kNameTaken;
    return;
  }
  file.state = PlannedFile::State::kDone;
  if (placed == CopyDone::Result::kPlaced) {
    Placed(file, *file.staged);
  } else {
    file.outcome = FileOutcome::kDataFailed;
    file.reason = ReasonText(error);
  }
  file.staged.reset();
}

void CopyJob::Placed(PlannedFile& file, const FileSystem::Staged& staged) {
  file.outcome = FileOutcome::kNotCarried;
  if (!staged.TimeCarried()) {
    file.reason = kTimeNotCarried;
  } else if (!staged.AttributesCarried()) {
    file.reason = kAttributesNotCarried;
  } else {
    file.outcome = FileOutcome::kCopied;
  }
}

void CopyJob::SettleTaken(PlannedFile& file) {
  // Every earlier file has its line: the file stands where the test before
  // its copy would have asked. Later files are not placed yet, as if they
  // had not been copied: their names do not count as taken.
  Text target = file.target;
  Settlement settled;
  try {
    settled = SettleCollision(file_system_, target, policy_, NoReservedNames(), /*may_ask=*/true, file.source);
  } catch (const EInOutError& error) {
    // The question could not be written: the run ends before this file.
    printer_.Lose(error.ErrorCode());
    --totals_.found;
    file.dropped = true;
    HearEscape();
    runner_.Resolved(file.id);
    return;
  } catch (const std::exception&) {
    // Whatever fails while one file is handled ends only that file.
    file.state = PlannedFile::State::kDone;
    file.copy_line = false;
    file.outcome = FileOutcome::kDataFailed;
    file.reason = ReasonText(platform::kErrGenFailure);
    file.staged.reset();
    runner_.Resolved(file.id);
    return;
  }
  file.copy_line = settled.action == Settlement::Action::kCopy;
  switch (settled.action) {
    case Settlement::Action::kSkip:
      file.state = PlannedFile::State::kDone;
      file.outcome = FileOutcome::kSkipped;
      break;
    case Settlement::Action::kUnchanged:
      file.state = PlannedFile::State::kDone;
      file.outcome = FileOutcome::kUnchanged;
      break;
    case Settlement::Action::kCancel:
      file.state = PlannedFile::State::kDone;
      file.outcome = FileOutcome::kCancelled;
      Cancel(/*at_file=*/true);
      break;
    default:
      if (settled.target_kind == FileSystem::Kind::kFolder) {
        file.state = PlannedFile::State::kDone;
        file.outcome = FileOutcome::kDataFailed;
        file.reason = ReasonText(platform::kErrDirectory);
        break;
      }
      file.target = target;
      file.settled = true;
      file.replaces = Replaces(settled.target_kind);
      if (!file.staged) {
        // A large file that looked first: copied now, and placed in its turn.
        plan_.Resume(file);
        HandOver(file);
        return;
      }
      PlaceStaged(file);  // at the settled name
      break;
  }
  file.staged.reset();
  // The later copies may be placed now.
  runner_.Resolved(file.id);
}

void CopyJob::BeginLine(PlannedFile& file) {
  printer_.BeginLine(file.source);
  file.line_begun = true;
}

void CopyJob::FinishAll() {
  for (;;) {
    Advance();
    if (plan_.Empty() || plan_.UnderWay() == 0) return;
    WaitForCopies(1);
  }
}

bool CopyJob::HearEscape() {
  if (cancelled_) return true;
  if (printer_.OutputLost() != 0) {
    // Nobody reads any more: the run stops as after Escape, at the last
    // file whose line could be written.
    Cancel(/*at_file=*/true);
  } else if (EscapePressed()) {
    Cancel(/*at_file=*/false);
  }
  return cancelled_;
}

void CopyJob::Cancel(bool at_file) {
  cancelled_ = true;
  // Files handed over but not begun do not start: as if the walk had
  // stopped before them, they are neither shown nor counted.
  for (const uint64_t id : runner_.DropWaiting()) {
    if (plan_.TakeBack(id)) --totals_.found;
  }
  if (plan_.Empty()) return;
  // The user ends the run at the file whose line or question is shown:
  // nothing after it is placed, as when the files go one at a time. (While
  // no line has begun, the walk's own place decides: every file it has
  // handed over counts as begun.)
  const PlannedFile& front = plan_.Front();
  const bool shown = front.line_begun || (front.state == PlannedFile::State::kUnderWay && front.control->begun.load());
  if (at_file || shown) {
    // Copies its workers have already placed, or are placing, stay: the
    // target holds them, so they get their lines.
    totals_.found -= plan_.DropAfter(runner_.PlaceNoneAfter(front.id));
  }
  // Escape stops a large file within its copy, and every copy whose data
  // will not be placed.
  for (PlannedFile& file : plan_) {
    if (file.state != PlannedFile::State::kUnderWay) continue;
    if (file.dropped || file.control->size.load() >= kProgressFileSize) file.control->stop.store(true);
  }
}

}  // namespace quenda
