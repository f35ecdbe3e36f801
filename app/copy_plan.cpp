#include "app/copy_plan.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/errors.h"
#include "system/error_texts.h"

namespace quenda {

namespace {

// A file handed over again starts its copy afresh.
void ResetControl(CopyControl& control) {
  control.stop.store(false);
  control.begun.store(false);
  control.size.store(-1);
  control.done.store(0);
}

// Whether a copy that failed with this error may have failed only for what
// the copies beside it held: room on the target, or files the process may
// open.
bool LackedWhatOthersHeld(uint32_t error) { return IsOutOfRoom(error) || IsOutOfOpenFiles(error); }

// A later copy that failed for such a lack has met it beside the earlier
// one: it is tried again after the earlier one too.
bool FailedBesideOthers(const PlannedFile& file) {
  return file.state == PlannedFile::State::kDone && file.outcome == FileOutcome::kDataFailed &&
         LackedWhatOthersHeld(file.error) && file.copy_line && !file.folder_end;
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Whether two paths may name one entry by any rule of letter case the
// program knows: those rules compare code unit by code unit, so the paths
// are as long, and two ASCII characters that differ other than in letter
// case tell them apart (a character beyond ASCII may still fold to one).
bool MayBeOnePath(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  // From the end, where the names of one folder differ.
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i] && a[i] < 0x80 && b[i] < 0x80 && FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The key of PlannedFile::target_key: two all-ASCII paths that may be one
// path have the same key. Four code units at a time, each without the bit
// that tells an ASCII letter's case (0x20): paths that differ only there
// share a key, and the full comparison tells them apart.
uint64_t TargetKey(TextView path) {
  constexpr uint64_t kBeyondAscii = 0xFF80FF80FF80FF80ull;
  constexpr uint64_t kCaseBits = 0x0020002000200020ull;
  uint64_t key = 14695981039346656037ull;
  uint64_t beyond = 0;
  size_t i = 0;
  for (; i + 4 <= path.size(); i += 4) {
    uint64_t units = 0;
    std::memcpy(&units, path.data() + i, sizeof units);
    beyond |= units;
    key = (key ^ (units & ~kCaseBits)) * 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
  }
  for (; i < path.size(); ++i) {
    beyond |= path[i];
    key = (key ^ (path[i] & ~uint64_t{0x20})) * 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
  }
  if ((beyond & kBeyondAscii) != 0) return 0;
  return key != 0 ? key : 1;
}

}  // namespace

bool IsOutOfRoom(uint32_t error) {
  return error == platform::kErrDiskFull || error == platform::kErrHandleDiskFull ||
         error == platform::kErrDiskQuotaExceeded;
}

bool IsOutOfOpenFiles(uint32_t error) { return (error & ~platform::kErrOnSource) == platform::kErrTooManyOpenFiles; }

void CopyPlan::LimitTempFiles(size_t room) { temp_file_room_ = std::max<size_t>(room, 1); }

bool CopyPlan::Writes(const PlannedFile& file) {
  using State = PlannedFile::State;
  return !file.dropped && (file.state == State::kWaiting || file.state == State::kUnderWay ||
                           file.state == State::kLook || file.state == State::kStaged);
}

size_t CopyPlan::KeySlot(uint64_t key) {
  // The key's high bits after a multiplication that mixes all of them in:
  // the key's own low bits depend on the low bits of the characters only.
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kKeySlotBits));
}

void CopyPlan::CountWriter(const PlannedFile& file, int delta) {
  if (file.target_key == 0) {
    unkeyed_writers_ += delta;
  } else {
    writers_by_key_[KeySlot(file.target_key)] += delta;
  }
}

namespace {

// Which state a file may go to from which: every event of the plan moves a
// file along one of these, and along no other.
constexpr int kStates = 7;
constexpr bool kMayGo[kStates][kStates] = {
    //            to: waiting under way look   staged placed name taken done
    /* waiting    */ {false,  true,     false, false, false, false,     true},
    /* under way  */ {true,   false,    true,  true,  true,  false,     true},
    /* look       */ {true,   false,    false, false, false, true,      true},
    /* staged     */ {true,   false,    false, false, false, true,      true},
    /* placed     */ {true,   false,    false, false, false, false,     true},
    /* name taken */ {true,   false,    false, true,  false, false,     true},
    // A new copy is born done and waits; one that failed beside others is
    // copied again; a file done leaves the front done.
    /* done       */ {true,   false,    false, false, false, false,     true},
};

}  // namespace

bool CopyPlan::MayGo(PlannedFile::State from, PlannedFile::State to) {
  return kMayGo[static_cast<int>(from)][static_cast<int>(to)];
}

void CopyPlan::SetState(PlannedFile& file, PlannedFile::State state) {
  using State = PlannedFile::State;
  assert(MayGo(file.state, state));
  const bool wrote = Writes(file);
  if (file.state == State::kUnderWay) {
    --under_way_;
    if (file.ahead) --ahead_under_way_;
  }
  if (file.state == State::kWaiting) --waiting_;
  if (file.state == State::kStaged || file.state == State::kPlaced) --staged_;
  file.state = state;
  if (state == State::kUnderWay) {
    ++under_way_;
    if (file.ahead) ++ahead_under_way_;
  }
  if (state == State::kWaiting) {
    ++waiting_;
    first_waiting_ = std::min(first_waiting_, file.id);
  }
  if (state == State::kStaged || state == State::kPlaced) ++staged_;
  const bool writes = Writes(file);
  if (writes != wrote) CountWriter(file, writes ? 1 : -1);
}

PlannedFile& CopyPlan::AddCopy(Text source, Text target, bool settled, bool replaces, bool special) {
  PlannedFile& file = files_.emplace_back();
  file.id = ++next_id_;
  file.source = std::move(source);
  file.target = std::move(target);
  file.target_key = TargetKey(file.target);
  file.settled = settled;
  file.replaces = replaces;
  file.special = special;
  file.copy_line = true;
  SetState(file, PlannedFile::State::kWaiting);
  return file;
}

PlannedFile& CopyPlan::AddDone(const Text& source, bool copy_line, FileOutcome outcome, Text reason) {
  PlannedFile& file = files_.emplace_back();
  file.id = ++next_id_;
  file.source = source;
  file.copy_line = copy_line;
  file.state = PlannedFile::State::kDone;
  file.outcome = outcome;
  file.reason = std::move(reason);
  return file;
}

void CopyPlan::AddFolderFailure(const Text& folder, Text reason) {
  AddDone(folder, false, FileOutcome::kDataFailed, std::move(reason)).folder_line = true;
}

void CopyPlan::AddFolderEnd(const Text& folder, const Text& target, const platform::ExactTime& time,
                            uint32_t attributes, bool made) {
  PlannedFile& end = AddDone(folder, false, FileOutcome::kCopied);
  end.target = target;
  end.folder_end = true;
  end.folder_time = time;
  end.folder_attributes = attributes;
  end.folder_made = made;
}

size_t CopyPlan::IndexOf(uint64_t id) const {
  // Ids are given one after the other as files are added at the back, and
  // files leave only at the front: a file's place is its id's distance
  // from the front's.
  if (files_.empty() || id < files_.front().id) return 0;
  return static_cast<size_t>(std::min<uint64_t>(id - files_.front().id, files_.size()));
}

std::deque<PlannedFile>::const_iterator CopyPlan::After(uint64_t id) const {
  return files_.begin() + static_cast<std::ptrdiff_t>(IndexOf(id + 1));
}

PlannedFile* CopyPlan::Find(uint64_t id) {
  const size_t at = IndexOf(id);
  return at < files_.size() && files_[at].id == id ? &files_[at] : nullptr;
}

PlannedFile* CopyPlan::NextToHandOver() {
  if (alone_ != 0) {
    // Tried again alone: once nothing else is under way, and nothing beside it.
    PlannedFile* file = Find(alone_);
    if (file != nullptr && file->state == PlannedFile::State::kWaiting && !file->dropped) {
      return under_way_ == 0 ? file : nullptr;
    }
    if (file != nullptr && file->state == PlannedFile::State::kUnderWay) return nullptr;
    alone_ = 0;
  }
  if (waiting_ == 0) return nullptr;
  // Usually the one the walk has just added.
  if (waiting_ == 1 && files_.back().state == PlannedFile::State::kWaiting) return &files_.back();
  for (auto it = files_.begin() + static_cast<std::ptrdiff_t>(IndexOf(first_waiting_)); it != files_.end(); ++it) {
    if (it->state == PlannedFile::State::kWaiting) {
      first_waiting_ = it->id;
      return &*it;
    }
  }
  return nullptr;
}

CopyTask CopyPlan::HandedOver(PlannedFile& file) {
  // Whether the copy shares the target's room with another: one that holds
  // a temporary file now, or one handed over while it runs.
  file.shared = TempFiles() > 0;
  file.handed_at = ++hand_overs_;
  // A new file, no link, pipe or device: its copy may take its name beside
  // the others. A file that replaces another is placed only in its turn.
  file.ahead = ahead_allowed_ && !ahead_paused_ && !file.replaces && !file.special;
  file.control.place_ahead.store(file.ahead, std::memory_order_release);
  SetState(file, PlannedFile::State::kUnderWay);
  return CopyTask{file.id, &file.source, &file.target, file.settled, &file.control, false, file.special};
}

PlannedFile* CopyPlan::Finished(CopyDone& done) {
  using State = PlannedFile::State;
  PlannedFile* file = Find(done.id);
  if (file == nullptr || file->state != State::kUnderWay) return nullptr;
  if (done.result == CopyDone::Result::kPlaced && (file->dropped || file->requeued)) {
    // Placed beyond where the run ends, or for an earlier file's room:
    // its name is taken from it again.
    to_take_back_.push_back(PlacedToTakeBack{std::move(done.staged), file->target});
  }
  if (file->dropped) {
    // Whatever it made goes with done.
    SetState(*file, State::kDone);
    file->outcome = FileOutcome::kCancelled;
    return file;
  }
  if (file->requeued) {
    // Stopped for an earlier file's room: copied again after it.
    file->requeued = false;
    ResetControl(file->control);
    SetState(*file, State::kWaiting);
    return file;
  }
  switch (done.result) {
    case CopyDone::Result::kStaged:
      file->staged = std::move(done.staged);
      SetState(*file, State::kStaged);
      break;
    case CopyDone::Result::kPlaced:
      file->staged = std::move(done.staged);
      SetState(*file, State::kPlaced);
      break;
    case CopyDone::Result::kLarge:
      SetState(*file, State::kLook);
      break;
    case CopyDone::Result::kFailed:
      if (LackedWhatOthersHeld(done.error) && !file->retried && (file->shared || file->handed_at != hand_overs_)) {
        // One at a time, no other copy would have been under way beside it:
        // the later ones leave the room (and are copied again after it),
        // the earlier ones are placed, and this one is tried again alone.
        // Without files to open, fewer copies are made or held at once from
        // now on than there were when it failed.
        if (IsOutOfOpenFiles(done.error)) LimitTempFiles(std::min(temp_file_room_, TempFiles()) - 1);
        file->retried = true;
        ResetControl(file->control);
        SetState(*file, State::kWaiting);
        alone_ = file->id;
        for (auto it = files_.begin() + (After(file->id) - files_.cbegin()); it != files_.end(); ++it) {
          if (it->dropped) continue;
          // Whatever a later copy met, it met beside this one: it is copied
          // again after it, and its own turn alone is still to come (one
          // that waited for it gives it up to this one).
          it->retried = false;
          if (it->state == State::kUnderWay) {
            it->control.stop.store(true);
            it->requeued = true;
          } else if (FailedBesideOthers(*it)) {
            it->error = 0;
            ResetControl(it->control);
            SetState(*it, State::kWaiting);
          } else if (it->state == State::kPlaced) {
            TakeBack(*it);
            ResetControl(it->control);
            SetState(*it, State::kWaiting);
          } else if (it->staged) {
            it->staged.reset();
            if (it->state == State::kStaged) {
              ResetControl(it->control);
              SetState(*it, State::kWaiting);
            }
          }
        }
        return file;
      }
      SetState(*file, State::kDone);
      file->outcome = FileOutcome::kDataFailed;
      file->error = done.error;
      break;
    case CopyDone::Result::kStopped:
      SetState(*file, State::kDone);
      file->outcome = FileOutcome::kCancelled;
      break;
  }
  if (alone_ == file->id) alone_ = 0;
  return file;
}

void CopyPlan::Looked(PlannedFile& file, bool free) {
  if (!free) {
    SetState(file, PlannedFile::State::kNameTaken);
    return;
  }
  file.settled = true;
  ResetControl(file.control);
  SetState(file, PlannedFile::State::kWaiting);
}

void CopyPlan::Placed(PlannedFile& file, bool time_carried, bool attributes_carried) {
  if (file.staged) spent_.push_back(std::move(file.staged));
  file.outcome = FileOutcome::kNotCarried;
  if (!time_carried) {
    file.reason = kTimeNotCarried;
  } else if (!attributes_carried) {
    file.reason = kAttributesNotCarried;
  } else {
    file.outcome = FileOutcome::kCopied;
  }
  SetState(file, PlannedFile::State::kDone);
}

void CopyPlan::NameTaken(PlannedFile& file) { SetState(file, PlannedFile::State::kNameTaken); }

void CopyPlan::Failed(PlannedFile& file, uint32_t error, Text reason, bool copy_line) {
  file.staged.reset();
  file.copy_line = copy_line;
  file.outcome = FileOutcome::kDataFailed;
  file.error = error;
  file.reason = std::move(reason);
  SetState(file, PlannedFile::State::kDone);
}

void CopyPlan::SettledToCopy(PlannedFile& file, const Text& target, bool replaces) {
  const bool counted = Writes(file);
  if (counted) CountWriter(file, -1);
  file.target = target;
  file.target_key = TargetKey(target);
  if (counted) CountWriter(file, 1);
  file.settled = true;
  file.replaces = replaces;
  file.copy_line = true;
  if (file.staged) {
    SetState(file, PlannedFile::State::kStaged);
    return;
  }
  // A large file that looked first: copied now, and placed in its turn.
  ResetControl(file.control);
  SetState(file, PlannedFile::State::kWaiting);
}

void CopyPlan::SettledDone(PlannedFile& file, FileOutcome outcome, bool copy_line) {
  file.staged.reset();
  file.copy_line = copy_line;
  file.outcome = outcome;
  SetState(file, PlannedFile::State::kDone);
}

void CopyPlan::FolderFinished(PlannedFile& folder, FileOutcome outcome, Text reason) {
  folder.outcome = outcome;
  folder.reason = std::move(reason);
  // A folder that arrived whole has no line; one that did not has a line
  // like a file's, with what did not arrive.
  folder.copy_line = outcome != FileOutcome::kCopied;
}

void CopyPlan::StopCopy(PlannedFile& file) {
  if (file.state == PlannedFile::State::kUnderWay) file.control.stop.store(true);
}

int32_t CopyPlan::TakenBack(const std::vector<uint64_t>& ids) {
  int32_t counted = 0;
  for (const uint64_t id : ids) {
    PlannedFile* file = Find(id);
    if (file == nullptr || file->state != PlannedFile::State::kUnderWay) continue;
    SetState(*file, PlannedFile::State::kDone);
    file->outcome = FileOutcome::kCancelled;
    if (!file->dropped) ++counted;
    file->dropped = true;
    if (alone_ == id) alone_ = 0;
  }
  return counted;
}

void CopyPlan::TakeBack(PlannedFile& file) {
  to_take_back_.push_back(PlacedToTakeBack{std::move(file.staged), file.target});
}

void CopyPlan::PausePlacingAhead(bool paused) {
  ahead_paused_ = paused;
  if (!paused) return;
  for (PlannedFile& file : files_) {
    if (file.state == PlannedFile::State::kUnderWay) file.control.place_ahead.store(false, std::memory_order_release);
  }
}

void CopyPlan::TakeBackAfter(uint64_t id) {
  for (auto it = files_.begin() + (After(id) - files_.cbegin()); it != files_.end(); ++it) {
    if (it->dropped || it->state != PlannedFile::State::kPlaced) continue;
    TakeBack(*it);
    ResetControl(it->control);
    SetState(*it, PlannedFile::State::kWaiting);
  }
}

bool CopyPlan::Drop(PlannedFile& file) {
  if (file.dropped) return false;
  if (Writes(file)) CountWriter(file, -1);
  file.dropped = true;
  if (file.state == PlannedFile::State::kPlaced) TakeBack(file);
  if (file.state != PlannedFile::State::kUnderWay) {
    file.staged.reset();
    SetState(file, PlannedFile::State::kDone);
  }
  if (alone_ == file.id) alone_ = 0;
  return true;
}

int32_t CopyPlan::DropAfter(uint64_t id) {
  int32_t dropped = 0;
  for (PlannedFile& file : files_) {
    if (file.id > id && Drop(file) && !file.folder_end && !file.folder_line) ++dropped;
  }
  return dropped;
}

void CopyPlan::PopFront() {
  SetState(files_.front(), PlannedFile::State::kDone);
  files_.pop_front();
}

bool CopyPlan::UnsettledAhead() const {
  return std::any_of(files_.begin(), files_.end(), [](const PlannedFile& file) {
    return !file.dropped && !file.settled && file.state != PlannedFile::State::kDone;
  });
}

bool CopyPlan::WritesInto(TextView folder) const {
  for (const PlannedFile& file : files_) {
    if (!Writes(file) && (file.dropped || file.state != PlannedFile::State::kNameTaken)) continue;
    if (file.folder_end || file.folder_line) continue;
    const size_t cut = file.target.rfind(u'\\');
    if (cut != Text::npos && same_path_(TextView(file.target).substr(0, cut + 1), folder)) return true;
  }
  return false;
}

bool CopyPlan::Reserved(TextView path) const {
  // The plan asks for every new file against every file not placed yet:
  // the keys spare the comparison of nearly all pairs, and the count of
  // writers by key the look at the files for nearly every new one.
  const uint64_t key = TargetKey(path);
  if (key != 0 && unkeyed_writers_ == 0 && writers_by_key_[KeySlot(key)] == 0) return false;
  for (const PlannedFile& file : files_) {
    if (!Writes(file) || (key != 0 && file.target_key != 0 && key != file.target_key)) continue;
    if (MayBeOnePath(file.target, path) && same_path_(file.target, path)) return true;
  }
  return false;
}

}  // namespace quenda
