#include "app/ordered_placement.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/errors.h"

namespace quenda {

CopyDone::Result PlaceCopy(FileSystem& file_system, FileSystem::Staged& staged, TextView target, bool replaces,
                           bool settled, uint32_t& error) {
  error = 0;
  FileSystem::PlaceResult placed = FileSystem::PlaceResult::kFailed;
  try {
    placed = file_system.Place(staged, target, replaces, error);
  } catch (const std::exception&) {
    error = platform::kErrGenFailure;
  }
  switch (placed) {
    case FileSystem::PlaceResult::kPlaced:
      return CopyDone::Result::kPlaced;
    case FileSystem::PlaceResult::kNameTaken:
      if (!settled) return CopyDone::Result::kNameTaken;
      error = platform::kErrAlreadyExists;
      return CopyDone::Result::kFailed;
    case FileSystem::PlaceResult::kFailed:
      break;
  }
  return CopyDone::Result::kFailed;
}

void OrderedPlacement::Expect(const CopyTask& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_[task.id] = Expected{task.target, task.replaces, task.settled};
}

std::vector<CopyDone> OrderedPlacement::Ended(CopyDone done) {
  std::vector<CopyDone> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = expected_.find(done.id);
  if (it == expected_.end()) {
    finished.push_back(std::move(done));
    return finished;
  }
  switch (done.result) {
    case CopyDone::Result::kStaged:
      staged_[done.id] = std::move(done);
      break;
    case CopyDone::Result::kNameTaken:
      // In the way of the later ones until the job has settled it.
      finished.push_back(std::move(done));
      return finished;
    default:
      expected_.erase(it);
      finished.push_back(std::move(done));
      break;
  }
  Drain(lock, finished);
  return finished;
}

std::vector<CopyDone> OrderedPlacement::Withdraw(const std::vector<uint64_t>& ids) {
  std::vector<CopyDone> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const uint64_t id : ids) expected_.erase(id);
  Drain(lock, finished);
  return finished;
}

std::vector<CopyDone> OrderedPlacement::Resolved(uint64_t id) {
  return Withdraw({id});
}

std::vector<CopyDone> OrderedPlacement::PlaceNoneAfter(uint64_t id, uint64_t& bound) {
  std::vector<CopyDone> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  // Every copy before the oldest one not yet decided has been placed or has
  // ended otherwise; the one being placed now is decided too.
  auto open = expected_.begin();
  if (open != expected_.end() && placing_ && open->first == placing_id_) ++open;
  const uint64_t decided_up_to = open == expected_.end() ? std::numeric_limits<uint64_t>::max() : open->first - 1;
  place_up_to_ = std::min(place_up_to_, std::max(id, decided_up_to));
  bound = place_up_to_;
  Drain(lock, finished);
  return finished;
}

void OrderedPlacement::Drain(std::unique_lock<std::mutex>& lock, std::vector<CopyDone>& finished) {
  if (placing_) return;  // the thread placing now goes on to this one too
  placing_ = true;
  while (!expected_.empty()) {
    const auto oldest = expected_.begin();
    const auto staged = staged_.find(oldest->first);
    if (staged == staged_.end()) break;  // still under way, or its name to settle
    CopyDone done = std::move(staged->second);
    staged_.erase(staged);
    if (done.id > place_up_to_) {
      // Ends staged: the job removes it.
      expected_.erase(oldest);
      finished.push_back(std::move(done));
      continue;
    }
    const Expected where = oldest->second;
    placing_id_ = done.id;
    lock.unlock();
    done.result =
        PlaceCopy(file_system_, *done.staged, where.target, where.replaces, where.settled || done.looked, done.error);
    lock.lock();
    // A name never tested and found taken: the job settles it, as the test
    // would have, before any later copy is placed.
    const bool holds_back = done.result == CopyDone::Result::kNameTaken;
    if (done.result == CopyDone::Result::kFailed) done.staged.reset();
    if (!holds_back) expected_.erase(done.id);
    finished.push_back(std::move(done));
    if (holds_back) break;
  }
  placing_ = false;
}

}  // namespace quenda
