#include "app/copy_plan.h"

#include <algorithm>

namespace quenda {

PlannedFile& CopyPlan::AddCopy(const Text& source, const Text& target, bool settled, bool replaces) {
  PlannedFile& file = files_.emplace_back();
  file.id = ++next_id_;
  file.source = source;
  file.target = target;
  file.state = PlannedFile::State::kUnderWay;
  file.settled = settled;
  file.replaces = replaces;
  file.copy_line = true;
  file.control = std::make_shared<CopyControl>();
  ++under_way_;
  return file;
}

void CopyPlan::AddDone(const Text& source, bool copy_line, FileOutcome outcome, Text reason) {
  PlannedFile& file = files_.emplace_back();
  file.id = ++next_id_;
  file.source = source;
  file.copy_line = copy_line;
  file.state = PlannedFile::State::kDone;
  file.outcome = outcome;
  file.reason = std::move(reason);
}

void CopyPlan::AddFolderFailure(const Text& folder, Text reason) {
  AddDone(folder, false, FileOutcome::kDataFailed, std::move(reason));
  files_.back().folder_line = true;
}

void CopyPlan::AddFolderEnd(const Text& folder, const Text& target, const platform::ExactTime& time,
                            uint32_t attributes, bool made) {
  AddDone(folder, false, FileOutcome::kCopied);
  PlannedFile& end = files_.back();
  end.target = target;
  end.folder_end = true;
  end.folder_time = time;
  end.folder_attributes = attributes;
  end.folder_made = made;
}

PlannedFile* CopyPlan::Find(uint64_t id) {
  // Ids grow in walk order: a binary search over the files still planned.
  const auto it = std::lower_bound(files_.begin(), files_.end(), id,
                                   [](const PlannedFile& file, uint64_t wanted) { return file.id < wanted; });
  return it != files_.end() && it->id == id ? &*it : nullptr;
}

PlannedFile* CopyPlan::Answered(uint64_t id) {
  PlannedFile* file = Find(id);
  if (file == nullptr || file->state != PlannedFile::State::kUnderWay) return nullptr;
  --under_way_;
  file->state = PlannedFile::State::kDone;  // until the caller says what came of it
  file->control.reset();
  return file;
}

void CopyPlan::Resume(PlannedFile& file) {
  file.state = PlannedFile::State::kUnderWay;
  file.control = std::make_shared<CopyControl>();
  ++under_way_;
}

bool CopyPlan::TakeBack(uint64_t id) {
  PlannedFile* file = Answered(id);
  if (file == nullptr) return false;
  file->state = PlannedFile::State::kDone;
  const bool counted = !file->dropped;
  file->dropped = true;
  return counted;
}

void CopyPlan::PopFront() {
  if (files_.front().state == PlannedFile::State::kUnderWay) --under_way_;
  files_.pop_front();
}

bool CopyPlan::UnsettledAhead() const {
  return std::any_of(files_.begin(), files_.end(), [](const PlannedFile& file) {
    return !file.dropped && !file.settled && file.state != PlannedFile::State::kDone;
  });
}

bool CopyPlan::Drop(uint64_t id) {
  PlannedFile* file = Find(id);
  if (file == nullptr || file->dropped) return false;
  file->dropped = true;
  return true;
}

int32_t CopyPlan::DropAfter(uint64_t id) {
  int32_t dropped = 0;
  for (PlannedFile& file : files_) {
    if (file.id > id && !file.dropped) {
      file.dropped = true;
      if (!file.folder_end) ++dropped;
    }
  }
  return dropped;
}

bool CopyPlan::Reserved(TextView path) const {
  for (const PlannedFile& file : files_) {
    const bool writes = file.state == PlannedFile::State::kUnderWay || file.state == PlannedFile::State::kStaged;
    if (writes && !file.dropped && same_path_(file.target, path)) return true;
  }
  return false;
}

}  // namespace quenda
