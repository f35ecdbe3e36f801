/*
 * Keeps each source file in one of three states under a single mutex: no copy, one being made, or
 * one standing at a path. Follow sleeps through the second; Staged and Dropped end it and wake the
 * waiters, which test again.
 */
#include "app/hard_links.h"

namespace quenda {

bool HardLinks::Follow(const Key& key, const std::function<uint32_t(TextView existing)>& link, bool& leads) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The leader is in its copy and waits for nothing: its end comes.
  made_.wait(lock, [&] { return !copies_[key].making; });
  Copy& copy = copies_[key];
  leads = copy.path.empty();
  if (leads) {
    copy.making = true;
    return false;
  }
  return link(copy.path) == 0;
}

void HardLinks::Staged(const Key& key, TextView path) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Copy& copy = copies_[key];
    copy.making = false;
    copy.path = Text(path);
  }
  made_.notify_all();
}

uint32_t HardLinks::Place(const Key& key, const std::function<uint32_t()>& move, TextView target) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t error = move();
  if (error == 0) copies_[key].path = Text(target);
  return error;
}

void HardLinks::Dropped(const Key& key, TextView path) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Copy& copy = copies_[key];
    // A path other than the recorded one changes nothing: once Place has recorded the target,
    // dropping the old temporary path leaves the entry standing.
    if (path.empty() || copy.path == path) {
      copy.making = false;
      copy.path.clear();
    }
  }
  made_.notify_all();
}

}  // namespace quenda
