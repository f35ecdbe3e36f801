#include "app/copy_job.h"

#include <algorithm>
#include <exception>

#include "app/durable_wait.h"
#include "app/share_wait.h"
#include "common/exceptions.h"
#include "console/console.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "system/error_texts.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// Files in walk order whose lines may wait behind one slow copy, beyond the
// copies under way: bounds the memory a run of skipped files can take.
constexpr size_t kMaxWaitingLines = 256;

// Temporary files that copies run ahead may hold at once: well within the
// process's registry of temporary files, whatever the number of copies;
// fewer where the files the process may have open leave room for fewer.
constexpr size_t kMaxTempFiles = 128;

}  // namespace

CopyJob::CopyJob(const CopyOptions& options, FileSystem& file_system, CopyRunner& runner, EndRequest end_requested)
    : options_(options),
      file_system_(file_system),
      runner_(runner),
      end_requested_(end_requested),
      // Names of copies not yet placed are one name where the target's rule
      // of letter case says so: "A.txt" and "a.txt" on a FAT stick.
      plan_([this](TextView a, TextView b) {
        return file_system_.SamePath(a, b) ||
               (target_ignores_case_ && platform::UpperCase(a) == platform::UpperCase(b));
      }),
      policy_(options.collision) {
  plan_.LimitTempFiles(std::min(kMaxTempFiles, runner_.HeldAtMost()));
  // New files take their names on the copies' own threads, beside each
  // other; the job keeps their lines, counts and every end in walk order.
  plan_.AllowPlacingAhead(true);
  file_system_.ProveCopies(options.prove);
  // A placement that waits for a share shows it and hears Escape.
  file_system_.WhilePlacingWaits([this] { return PollWhilePlacing(); });
}

void CopyJob::RunCopy() {
  printer_.Header(options_.recurse, options_.FileMask(), options_.SourceRoot(), options_.target_root);
  try {
    Walk();
    FinishAll();
    TakeBackDropped();
    runner_.LetGo(plan_.Spent());
  } catch (...) {
    Abandon();
    throw;
  }
  // The summary means that the copies are on the disk.
  if (WaitUntilDurable(file_system_.Durability(), printer_, [this] { return end_requested_() || EscapePressed(); },
                       not_durable_) == DurableWait::kGivenUp) {
    cancelled_ = true;
  }
  if (not_durable_ != 0) {
    WriteErrorLine(Format(u"Die Daten konnten nicht vollständig auf das Ziel geschrieben werden: %s",
                          {ReasonText(not_durable_)}));
  }
  if (share_given_up_ != 0) printer_.ShareGivenUp(share_given_up_ == kErrTargetGone);
  printer_.Summary(totals_, cancelled_ && share_given_up_ == 0);
  if (options_.prove) {
    const FileSystem::ProofCounts proofs = file_system_.Proofs();
    printer_.ProofLine(proofs.proven, proofs.differed);
  }
}

void CopyJob::Walk() {
  TreeWalker walker(file_system_, options_.SourceRoot(), options_.FileMask(), options_.target_root, options_.recurse);
  WalkItem item;
  bool first = true;
  while (!cancelled_ && walker.Next(item)) {
    if (item.kind == WalkItem::Kind::kFolder) {
      // Escape is heard before every entry of the walk below the start.
      if (!first && HearEscape(/*at_walk=*/true)) break;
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
    if (item.kind == WalkItem::Kind::kNotWalked) {
      // A link round in a circle: its line and reason, once.
      plan_.AddFolderFailure(item.folder, ReasonText(item.error));
      Advance();
      continue;
    }
    // Room for one more copy first: Escape pressed meanwhile is heard before
    // this file, as when the files go one at a time.
    MakeRoom();
    if (HearEscape(/*at_walk=*/true)) break;
    if (same_folder_) continue;
    // The size and time the listing told of a plain file serve /D; a link's
    // (its own) does not: the file it leads to is compared.
    const bool told = item.told && (item.attributes & (platform::kAttrSpecial | platform::kAttrReparsePoint)) == 0;
    if (told) {
      listed_source_.kind = FileSystem::Kind::kFile;
      listed_source_.size = item.size;
      listed_source_.last_write = item.written;
      listed_source_.attributes = item.attributes;
    }
    CopyOneFile(Joined(item.folder, item.name), Joined(target_folder_, item.name), test_first_,
                (item.attributes & platform::kAttrSpecial) != 0, told ? &listed_source_ : nullptr);
  }
}

void CopyJob::EnterFolder(const Text& folder, TreeWalker& walker) {
  target_folder_ = options_.target_root + folder.substr(options_.SourceRoot().size());
  target_names_.reset();
  // Below a target folder that is a source folder (a link in the target that
  // leads into the source) every folder is a source folder too: passed over
  // without a look, since the way to it leads through that link.
  const bool below_source_itself = !open_folders_.empty() && open_folders_.back().source_itself;
  open_folders_.push_back(OpenFolder{folder, target_folder_, false, {}});
  if (below_source_itself) {
    open_folders_.back().source_itself = true;
    same_folder_ = true;
    walker.SkipFiles();
    return;
  }
  // A folder this run has just made holds only what the run puts there: its
  // files' names are not tested one by one before their copies (which take
  // a name only where it is still free).
  bool created = false;
  uint32_t error = 0;
  // A link in the target at a subfolder's name is a name taken, as by a
  // file: nothing is copied where it leads. (One that leads to the source
  // folder itself is passed over below, as that folder is.)
  bool name_taken = folder.size() > options_.SourceRoot().size() &&
                    file_system_.EntryStatus(target_folder_.substr(0, target_folder_.size() - 1)).kind ==
                        FileSystem::Kind::kFile;
  if (name_taken) {
    const FileSystem::Status leads_to = file_system_.StatusOf(target_folder_);
    const FileSystem::Status source = file_system_.StatusOf(folder);
    name_taken = !(leads_to.identity_known && source.identity_known && leads_to.identity == source.identity);
  }
  if (name_taken) error = platform::kErrAlreadyExists;
  if (name_taken || !file_system_.CreateFolderTree(target_folder_, created, error)) {
    walker.SkipFiles();
    // The message and the wait for a key come after every earlier line.
    FinishAll();
    if (cancelled_) return;  // ended at an earlier file's question
    ++totals_.errors;
    if (printer_.FolderNotMade(target_folder_, ReasonText(error))) cancelled_ = true;
    return;
  }
  const FileSystem::Status source = file_system_.StatusOf(folder);
  test_first_ = !created;

  // A file's source and target paths are equal exactly when the folders
  // are (the same name follows both), so that is settled once for the
  // folder. The target folder can also be the source folder under another
  // path (a link on the way to it): its files are then passed over the same
  // way, instead of being copied onto themselves. Settled before anything is
  // written to the folder or asked of it: nothing reaches the source.
  same_folder_ = file_system_.SamePath(folder, target_folder_);
  if (!same_folder_ && source.identity_known) {
    const FileSystem::Status target = file_system_.StatusOf(target_folder_);
    same_folder_ = target.identity_known && target.identity == source.identity;
    if (open_folders_.size() == 1) {
      source_root_ = source.identity;
      target_root_ = target.identity;
    }
  }
  // A folder that was there may lie inside the source tree through a link
  // or a mount on the way to it: it is a source folder, whose files are
  // not copied into.
  if (!same_folder_ && !created && open_folders_.size() > 1 && source_root_ != platform::FileIdentity{}) {
    same_folder_ = file_system_.LiesWithin(target_folder_, source_root_, target_root_);
  }
  if (same_folder_) {
    open_folders_.back().source_itself = true;
    walker.SkipFiles();
    return;
  }
  target_ignores_case_ = file_system_.IgnoresLetterCase(target_folder_);
  // A folder that was there already may hold what a killed run left: it
  // goes before anything is copied into the folder. Only here, in a folder
  // found to be a target folder outside the source: nothing under the
  // source is ever removed. Its names are looked at before their copies:
  // they come from one listing of it, which finds those temporary files
  // too. Not where copies still under way write into it (a source folder
  // of the same name but for letter case came before): the listing would
  // not know their names.
  if (!created) {
    if (!target_ignores_case_ || !plan_.WritesInto(target_folder_)) {
      target_names_ = ListedNames::Of(file_system_, target_folder_, target_ignores_case_);
    }
    const std::vector<Text> removed =
        target_names_ ? file_system_.RemoveListedTempFiles(target_folder_, target_names_->TempNames())
                      : file_system_.RemoveLeftTempFiles(target_folder_);
    for (const Text& left : removed) {
      if (target_names_) target_names_->Planned(left);
      WriteErrorLine(Format(u"Temporäre Datei eines abgebrochenen Laufs entfernt: \"%s\"", {left}));
    }
  }
  // A folder that ends as its source's (EndsAsSource) must take the copies
  // until its contents are in place, also one a run before made read-only
  // as its source is; its own attributes follow then (LeaveFolder).
  open_folders_.back().ends_as_source = EndsAsSource(target_folder_, open_folders_.size() == 1, created);
  if (created || open_folders_.back().ends_as_source) {
    file_system_.WriteFolderAttributes(target_folder_, platform::WithOwnerAccess(source.attributes), true);
  }
  // A source folder that is gone has its failure told by its listing.
  open_folders_.back().made = source.kind == FileSystem::Kind::kFolder;
  open_folders_.back().source = source;
  open_folders_.back().created = created;
}

void CopyJob::LeaveFolder() {
  target_names_.reset();
  if (open_folders_.empty()) return;
  const OpenFolder left = std::move(open_folders_.back());
  open_folders_.pop_back();
  // Everything of the folder is planned before its end: it is finished in
  // its turn, once its files are placed and its subfolders finished.
  if (left.made && left.ends_as_source) {
    // The target folder named, where the run made it, never becomes hidden
    // or a system folder (as a Windows drive's root reports itself).
    const uint32_t attributes = open_folders_.empty() && left.source.attributes != platform::kInvalidAttributes
                                    ? left.source.attributes & ~(platform::kAttrHidden | platform::kAttrSystem)
                                    : left.source.attributes;
    plan_.AddFolderEnd(left.folder, left.target, left.source.last_write, attributes, /*made=*/true);
  }
  Advance();
}

bool CopyJob::EndsAsSource(const Text& target, bool target_root, bool created) {
  // Every folder below the target folder is its source folder's copy: it
  // gets that folder's time and attributes on every run, also one that
  // replaced nothing or follows an interrupted one (not one of another
  // user's, where the system says so). The target folder the user named
  // keeps its own, unless the run made it.
  if (created) return target_root || options_.recurse;
  if (target_root) return options_.target_made;
  return options_.recurse && !file_system_.KeepsFoundFolder(target);
}

void CopyJob::CopyOneFile(Text source_path, Text target_path, bool test_first, bool special,
                          const FileSystem::Status* listed) {
  if (!test_first && !plan_.Reserved(target_path)) {
    // Handed over with the next ones, when the pool has room for them all
    // or the job is about to wait (MakeRoom): one hand-over for several.
    plan_.AddCopy(std::move(source_path), std::move(target_path), /*settled=*/false, /*replaces=*/false, special);
    Advance();
    return;
  }
  Settlement settled;
  try {
    if (!SettleBeforeCopy(source_path, target_path, settled, listed)) return;  // ended before this file
  } catch (const EInOutError& error) {
    // The question could not be written: the run ends before this file.
    printer_.Lose(error.ErrorCode());
    HearEscape(/*at_walk=*/false);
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
      Cancel(/*at_front=*/true);
      break;
    case Settlement::Action::kCopy:
      // A folder of the target's name, also one reached through a link, is
      // neither entered nor replaced: the copy fails as creating the target
      // would.
      if (settled.target_kind == FileSystem::Kind::kFolder) {
        plan_.AddDone(source_path, true, FileOutcome::kDataFailed, ReasonText(platform::kErrDirectory));
      } else {
        // The listing of its folder is older than this copy's name, which a
        // later file may meet: a name other than its source's (numbered,
        // typed), or any where the folder ignores letter case.
        if (target_names_ && (target_ignores_case_ || FileNamePart(target_path) != FileNamePart(source_path))) {
          target_names_->Planned(target_path);
        }
        plan_.AddCopy(std::move(source_path), std::move(target_path), /*settled=*/true, Replaces(settled), special);
      }
      break;
    case Settlement::Action::kAsk:
    case Settlement::Action::kWait:
      break;  // not answered by SettleBeforeCopy
  }
  Advance();
}

bool CopyJob::SettleBeforeCopy(const Text& source_path, Text& target_path, Settlement& settled,
                               const FileSystem::Status* listed) {
  // The test may ask; a copy whose name was not tested may still find it
  // taken and ask first, and its answer may hold for this file too.
  while (!cancelled_ && plan_.UnsettledAhead()) WaitForCopies(1);
  for (;;) {
    if (cancelled_) return false;
    settled = SettleCollision(file_system_, target_path, policy_, plan_, /*may_ask=*/false, source_path,
                              target_names_.get(), listed);
    if (settled.action == Settlement::Action::kWait) {
      // A name that a copy under way writes is tested once it is placed.
      WaitForCopies(1);
      continue;
    }
    if (settled.action != Settlement::Action::kAsk) return true;
    // Every earlier file has its line before the question is asked.
    FinishAll();
    if (cancelled_) return false;
    settled = SettleCollision(file_system_, target_path, policy_, plan_, /*may_ask=*/true, source_path,
                              target_names_.get(), listed);
    if (settled.action != Settlement::Action::kWait) return true;
  }
}


void CopyJob::HandOverWaiting() {
  if (cancelled_) {
    // Nothing starts after the run has ended: what waits is passed over as
    // files the run never reached.
    for (PlannedFile& file : plan_) {
      if (file.state == PlannedFile::State::kWaiting) plan_.Drop(file);
    }
    return;
  }
  // What is left of the copies placed is freed by the runner's threads.
  runner_.LetGo(plan_.Spent());
  while (PlannedFile* file = plan_.NextToHandOver()) {
    if (plan_.UnderWay() >= runner_.Capacity() || (plan_.UnderWay() > 0 && plan_.TempFiles() >= plan_.TempFileRoom())) {
      return;
    }
    runner_.Start(plan_.HandedOver(*file));
  }
}

void CopyJob::MakeRoom() {
  for (;;) {
    const size_t capacity = runner_.Capacity();
    // Copies planned wait to be handed over together, while the pool still
    // has copies enough to go on with (or none).
    if (plan_.UnderWay() == 0 || plan_.Active() >= capacity || plan_.UnderWay() <= capacity / 4) {
      HandOverWaiting();
    }
    Advance();
    const size_t under_way = plan_.UnderWay();
    // With copies side by side the walk plans a pool's worth of them beyond
    // those under way: when copies come back, as many are handed over at
    // once (TakeIn), and the workers have theirs while the job places and
    // walks on. One at a time, every step waits for the file before it.
    const size_t planned = capacity > 1 ? 2 * capacity : capacity;
    if (cancelled_ || (under_way == 0 && plan_.Active() == 0) ||
        (plan_.Active() < planned && plan_.Size() < capacity + kMaxWaitingLines &&
         plan_.TempFiles() < plan_.TempFileRoom())) {
      return;
    }
    // A full pool is let half empty before the walk goes on: the job then
    // wakes once for several copies, not for every one.
    WaitForCopies(under_way >= capacity ? (capacity + 1) / 2 : 1);
  }
}

void CopyJob::WaitForCopies(size_t count) {
  HandOverWaiting();
  while (plan_.UnderWay() > 0) {
    if (runner_.WaitForFinished(finished_, count, kWaitTick) > 0) {
      TakeIn(finished_);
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
        front.control.begun.load()) {
      BeginLine(front);
    }
  }
  HearEscape(/*at_walk=*/false);
  if (ShowShareWait()) return;
  if (plan_.Empty()) return;
  const PlannedFile& front = plan_.Front();
  if (front.state != PlannedFile::State::kUnderWay || !front.line_begun || front.dropped) return;
  const int64_t size = front.control.size.load();
  if (size >= kProgressFileSize) printer_.Progress(static_cast<int>(front.control.done.load() * 100 / size));
}

void CopyJob::TakeIn(std::vector<CopyDone>& finished) {
  // In walk order, as one at a time would have met them.
  std::sort(finished.begin(), finished.end(), [](const CopyDone& a, const CopyDone& b) { return a.id < b.id; });
  // What a copy said of a wait for a share goes out before its line.
  file_system_.ShareWait();
  for (CopyDone& done : finished) {
    const CopyDone::Result result = done.result;
    PlannedFile* file = plan_.Finished(done);
    if (file == nullptr) continue;
    if (result == CopyDone::Result::kStopped && share_given_up_ != 0) PassOver(*file);
    if (file->state != PlannedFile::State::kLook) continue;
    if (cancelled_) {
      // Nothing starts after the run has ended: as if never reached.
      plan_.Drop(*file);
      continue;
    }
    // A large file whose name was not tested is looked at before its data
    // are copied, so that none are copied in vain; its line may then begin
    // and show its progress.
    plan_.Looked(*file, file_system_.EntryStatus(file->target).kind == FileSystem::Kind::kNone);
  }
  finished.clear();
  HandOverWaiting();
}

void CopyJob::FinishAll() {
  for (;;) {
    HandOverWaiting();
    Advance();
    if (plan_.Empty() || plan_.UnderWay() == 0) return;
    WaitForCopies(1);
  }
}

}  // namespace quenda
