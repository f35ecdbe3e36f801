// The time keeping of a folder's file system, asked of the system once per
// folder: a run asks for every file of a folder, from its copy workers and
// its own thread.
#include "platform/time_keeping.h"

#include <mutex>
#include <unordered_map>

namespace quenda::platform {

namespace {

// Bounds the answers kept: a run through very many folders starts afresh.
constexpr size_t kMaxFoldersKept = 4096;

std::mutex answers_mutex;
std::unordered_map<Text, TimeKeeping> answers;

}  // namespace

TimeKeeping TimeKeepingOf(TextView folder) {
  // A thread asks for the files of one folder after another: its last
  // answer is kept at hand.
  thread_local Text last_folder;
  thread_local TimeKeeping last_keeping;
  thread_local bool last_known = false;
  if (last_known && SameText(folder, last_folder)) return last_keeping;
  const Text key(folder);
  const auto kept = [&](const TimeKeeping& keeping) {
    last_folder = key;
    last_keeping = keeping;
    last_known = true;
    return keeping;
  };
  {
    const std::lock_guard<std::mutex> lock(answers_mutex);
    const auto known = answers.find(key);
    if (known != answers.end()) return kept(known->second);
  }
  TimeKeeping keeping;
  // A folder that cannot be asked now is asked again next time.
  if (!AskTimeKeeping(folder, keeping)) return keeping;
  const std::lock_guard<std::mutex> lock(answers_mutex);
  if (answers.size() >= kMaxFoldersKept) answers.clear();
  answers.emplace(key, keeping);
  return kept(keeping);
}

}  // namespace quenda::platform
