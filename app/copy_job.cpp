#include "app/copy_job.h"

#include <algorithm>
#include <exception>

#include "app/collision.h"
#include "console/console.h"
#include "platform/sound.h"

namespace quenda {

namespace {

// Files in walk order whose lines may wait behind one slow copy, beyond the
// copies under way: bounds the memory a run of skipped files can take.
constexpr size_t kMaxWaitingLines = 256;

// How often, in milliseconds, the progress is shown and Escape is heard
// while the job waits for a copy: four times a second.
constexpr int kWaitTick = 250;

}  // namespace

CopyJob::CopyJob(const CopyOptions& options, FileSystem& file_system, CopyRunner& runner)
    : options_(options), file_system_(file_system), runner_(runner), policy_(options.collision) {}

bool CopyJob::CancelRequested() {
  if (!cancelled_ && EscapePressed()) Cancel();
  return cancelled_;
}

void CopyJob::Cancel() {
  cancelled_ = true;
  // Files handed over but not begun do not start: as if the walk had
  // stopped before them, they are neither shown nor counted.
  for (const uint64_t id : runner_.DropWaiting()) {
    Forget(id);
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->id == id) {
        --totals_.found;
        lines_.erase(it);
        break;
      }
    }
  }
  // So are the copies that found their name taken and were not placed:
  // their collision is never settled.
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (it->Refused()) {
      --totals_.found;
      it = lines_.erase(it);
    } else {
      ++it;
    }
  }
}

void CopyJob::Forget(uint64_t id) {
  for (auto it = reserved_.begin(); it != reserved_.end(); ++it) {
    if (it->id == id) {
      reserved_.erase(it);
      return;
    }
  }
}

void CopyJob::RunCopy() {
  const Text source_root = options_.SourceRoot();
  WriteLine(Format(u"Unterverzeichnisse: %s", {options_.recurse ? u"Ja" : u"Nein"}));
  WriteLine(Format(u"Kopiere Dateien \"%s\" von Ordner \"%s\" nach \"%s\"...",
                   {options_.FileMask(), source_root, options_.target_root}));
  if (options_.recurse) {
    TreeWalker(file_system_, options_.target_root, *this).WalkTree(source_root);
  } else {
    CopyFolderFiles(source_root);
  }
  FinishAll();
  if (cancelled_) WriteLine(u"Es wurde durch den Benutzer abgebrochen!");
  if (totals_.found == 0) {
    platform::AlertBeep();
    WriteLine(u"Es wurden keine entsprechenden Dateien gefunden!");
  }
  WriteLine(Format(u"Dateien: %s, Kopiert: %s, Fehler: %s",
                   {GroupThousands(totals_.found), GroupThousands(totals_.copied), GroupThousands(totals_.errors)}));
}

void CopyJob::CopyFolderFiles(const Text& folder) {
  const Text relative_folder = folder.substr(options_.SourceRoot().size());
  const Text target_folder = options_.target_root + relative_folder;

  // A folder this run has just made holds only what the run puts there: its
  // files' names are not tested one by one before their copies (which take
  // a name only where it is still free).
  bool created = false;
  if (!file_system_.CreateFolderTree(target_folder, created)) {
    // The message and the wait for a key come after every earlier line.
    FinishAll();
    if (cancelled_) return;  // ended at an earlier file's question
    platform::AlertBeep();
    WriteText(Format(u"Der Ordner \"%s\" konnte nicht erstellt werden, (Taste)...", {target_folder}));
    ++totals_.errors;
    if (ReadKey() == kKeyEscape) cancelled_ = true;
    WriteLine(u"");
    return;
  }
  file_system_.WriteAttributes(target_folder, file_system_.ReadAttributes(folder));

  // A file's source and target paths are equal exactly when the folders
  // are (the same name follows both), so that is settled once for the
  // folder. The target folder can also be the source folder under another
  // path (a link on the way to it): its files are then passed over the same
  // way, instead of being copied onto themselves.
  platform::FileIdentity source_identity;
  platform::FileIdentity target_identity;
  const bool same_folder = file_system_.SamePath(folder, target_folder) ||
                           (file_system_.GetIdentity(folder, source_identity) &&
                            file_system_.GetIdentity(target_folder, target_identity) &&
                            source_identity == target_identity);

  file_system_.Search(folder + options_.FileMask(), platform::kSearchFiles, [&](const platform::SearchEntry& entry) {
    // Room for one more copy first: Escape pressed meanwhile is heard before
    // this file, as when the files go one at a time.
    WaitForRoom();
    if (CancelRequested()) return false;
    if (same_folder) return true;
    ++totals_.found;
    CopyOneFile(folder + entry.name, target_folder + entry.name, !created);
    return !cancelled_;
  });
}

void CopyJob::CopyOneFile(const Text& source_path, Text target_path, bool test_first) {
  if (!test_first && !Reserved(target_path)) {
    StartCopy(source_path, target_path, false, false);
    return;
  }
  // The test may ask; a copy not tested before it may still find its name
  // taken and ask first, and its answer may hold for this file too.
  if (std::any_of(lines_.begin(), lines_.end(), [](const Entry& entry) { return !entry.tested; })) FinishAll();
  if (cancelled_) {
    --totals_.found;  // ended before this file
    return;
  }
  Settlement settled;
  try {
    settled = SettleCollision(file_system_, target_path, policy_, *this);
  } catch (const std::exception&) {
    // Whatever fails while one file is handled ends only that file.
    AddFinished(source_path, false, FileOutcome::kDataFailed);
    return;
  }
  switch (settled.action) {
    case Settlement::Action::kSkip:
      AddFinished(source_path, false, FileOutcome::kSkipped);
      return;
    case Settlement::Action::kCancel:
      cancelled_ = true;
      AddFinished(source_path, false, FileOutcome::kCancelled);
      return;
    case Settlement::Action::kCopy:
      break;
  }
  // A folder of the target's name, also one reached through a link, is
  // neither entered nor replaced: the copy fails as creating the target
  // would.
  if (settled.target_kind == FileSystem::Kind::kFolder) {
    AddFinished(source_path, true, FileOutcome::kDataFailed);
    return;
  }
  StartCopy(source_path, target_path, settled.target_kind == FileSystem::Kind::kFile, true);
}

void CopyJob::AddFinished(const Text& source, bool copy_line, FileOutcome outcome) {
  Entry& entry = lines_.emplace_back();
  entry.id = ++next_id_;
  entry.source = source;
  entry.copy_line = copy_line;
  entry.done = true;
  entry.outcome = outcome;
  PrintReady();
}

void CopyJob::WaitForRoom() {
  for (;;) {
    // A copy that found its name taken is settled before the next file.
    if (FrontRefused()) FinishAll();
    const size_t capacity = runner_.Capacity();
    if (reserved_.empty() || (reserved_.size() < capacity && lines_.size() < capacity + kMaxWaitingLines)) return;
    // A full pool is let half empty before the walk goes on: the job then
    // wakes once for several copies, not for every one.
    CompleteOne(reserved_.size() >= capacity ? (capacity + 1) / 2 : 1);
  }
}

void CopyJob::StartCopy(const Text& source, const Text& target, bool replaces, bool tested) {
  // The walk has made room before the file (WaitForRoom), and a question on
  // the way has let every copy finish.
  const uint64_t id = ++next_id_;
  Entry& entry = lines_.emplace_back();
  entry.id = id;
  entry.source = source;
  entry.target = target;
  entry.copy_line = true;
  entry.tested = tested;
  PrintReady();
  HandOver(lines_.back(), target, replaces);
  // Copies that have ended meanwhile get their lines now, without waiting.
  CopyDone done;
  while (runner_.WaitForOne(done, 0)) Finished(done);
}

void CopyJob::HandOver(Entry& entry, const Text& target, bool replaces) {
  reserved_.push_back(Reservation{entry.id, target});
  CopyTask task{entry.id, entry.source, target, replaces};
  task.control->settled.store(entry.tested);
  entry.control = task.control;
  runner_.Start(std::move(task));
}

void CopyJob::CompleteOne(size_t count) {
  CopyDone done;
  while (!runner_.WaitForSome(done, count, kWaitTick)) WhileWaiting();
  Finished(done);
  while (runner_.WaitForOne(done, 0)) Finished(done);
}

void CopyJob::Finished(const CopyDone& done) {
  Forget(done.id);
  for (Entry& entry : lines_) {
    if (entry.id == done.id) {
      entry.done = true;
      entry.outcome = done.outcome;
      // A file made at a tested name while the copy ran is not replaced:
      // the copy has failed.
      if (entry.outcome == FileOutcome::kTargetExists && entry.tested) entry.outcome = FileOutcome::kDataFailed;
      entry.control.reset();
      break;
    }
  }
  PrintReady();
}

void CopyJob::WhileWaiting() {
  if (CancelRequested()) {
    // Escape stops the large files within their copy; the others under way
    // are soon done and finish.
    for (Entry& entry : lines_) {
      if (entry.control && entry.control->size.load() >= kProgressFileSize) entry.control->stop.store(true);
    }
  }
  PrintReady();  // the line of a copy begun meanwhile
  // Only after the line itself.
  if (ConsoleState.Redirected || lines_.empty() || !lines_.front().control || !lines_.front().line_begun) return;
  const CopyControl& control = *lines_.front().control;
  const int64_t size = control.size.load();
  if (size < kProgressFileSize) return;
  ShowProgress(static_cast<int>(control.done.load() * 100 / size));
}

void CopyJob::ShowProgress(int percent) {
  if (percent == progress_percent_) return;
  // Shown only where the line and the whole text fit in one row of the
  // window: going back over a wrapped line would break it. " 100%" is the
  // widest text; the cursor tells the cells of wide characters too.
  constexpr int32_t kWidest = 5;
  const int32_t cells = std::max(CursorColumn() - 1, line_length_);
  if (percent >= 0 && progress_shown_ == 0 && cells + kWidest >= LineWidth()) return;
  // Back over what is shown, then the new text; blanks cover what a shorter
  // text leaves of the old one.
  Text text(progress_shown_, u'\b');
  Text shown;
  if (percent >= 0) {
    shown.push_back(u' ');
    shown.append(IntToText(percent));
    shown.push_back(u'%');
  }
  text += shown;
  if (shown.size() < progress_shown_) {
    const size_t rest = progress_shown_ - shown.size();
    text += Text(rest, u' ') + Text(rest, u'\b');
  }
  WriteText(text);
  progress_shown_ = shown.size();
  progress_percent_ = percent;
}

void CopyJob::PrintReady() {
  while (!lines_.empty()) {
    Entry& entry = lines_.front();
    // Its collision comes first (SettleRefused).
    if (entry.Refused()) return;
    // A copy's line begins once a worker has begun it and its target is
    // settled (or once it has ended).
    const bool begun =
        entry.done || (entry.control && entry.control->begun.load() && entry.control->settled.load());
    if (entry.copy_line && !entry.line_begun && !begun) return;
    if (entry.copy_line && !entry.line_begun) {
      const Text line = Format(u"Kopiere \"%s\"...", {entry.source});
      WriteText(line);
      entry.line_begun = true;
      line_length_ = static_cast<int32_t>(line.size());
    }
    if (!entry.done) return;
    if (progress_shown_ > 0) ShowProgress(-1);
    progress_percent_ = -1;
    const FileOutcome outcome = entry.outcome;
    lines_.pop_front();
    Report(outcome);
  }
}

bool CopyJob::Reserved(TextView path) {
  for (const Reservation& reservation : reserved_) {
    if (file_system_.SamePath(reservation.target, path)) return true;
  }
  return false;
}

void CopyJob::FinishAll() {
  for (;;) {
    while (!reserved_.empty()) CompleteOne();
    if (settling_ || !FrontRefused()) return;
    SettleRefused();
  }
}

bool CopyJob::FrontRefused() const {
  return !lines_.empty() && lines_.front().Refused();
}

void CopyJob::SettleRefused() {
  // Every copy under way has finished and every earlier line is printed:
  // the file stands where the test before its copy would have asked.
  Entry& entry = lines_.front();
  Text target = entry.target;
  Settlement settled;
  bool failed = false;
  settling_ = true;
  try {
    settled = SettleCollision(file_system_, target, policy_, *this);
  } catch (const std::exception&) {
    failed = true;
  }
  settling_ = false;
  entry.tested = true;
  entry.copy_line = false;
  if (failed) {
    entry.outcome = FileOutcome::kDataFailed;
  } else if (settled.action == Settlement::Action::kSkip) {
    entry.outcome = FileOutcome::kSkipped;
  } else if (settled.action == Settlement::Action::kCancel) {
    entry.outcome = FileOutcome::kCancelled;
    Cancel();
  } else if (settled.target_kind == FileSystem::Kind::kFolder) {
    entry.copy_line = true;
    entry.outcome = FileOutcome::kDataFailed;
  } else {
    // Copied again, now in the place of what stands there (a file, or a
    // link that leads nowhere, which the test did not see).
    entry.copy_line = true;
    entry.done = false;
    HandOver(entry, target, true);
  }
  PrintReady();
}

void CopyJob::Report(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kCopied:
      ++totals_.copied;
      WriteText(u"OK.");
      break;
    case FileOutcome::kSkipped:
      WriteText(u"OK.");
      break;
    case FileOutcome::kDataFailed:
    case FileOutcome::kTargetExists:  // settled before it is reported
    case FileOutcome::kLaneTaken:     // copied again by the runner
      ++totals_.errors;
      WriteText(u"Fehler!");
      break;
    case FileOutcome::kNotCarried:
      WriteText(u"Fehler!");
      break;
    case FileOutcome::kCancelled:
      break;
  }
  WriteLine(u"");
}

Text GroupThousands(int32_t count) {
  const Text digits = IntToText(count < 0 ? 0 : count);
  Text grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(u'.');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

}  // namespace quenda
