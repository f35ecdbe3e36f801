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
  const Text key(folder);
  {
    const std::lock_guard<std::mutex> lock(answers_mutex);
    const auto known = answers.find(key);
    if (known != answers.end()) return known->second;
  }
  TimeKeeping keeping;
  // A folder that cannot be asked now is asked again next time.
  if (!AskTimeKeeping(folder, keeping)) return keeping;
  const std::lock_guard<std::mutex> lock(answers_mutex);
  if (answers.size() >= kMaxFoldersKept) answers.clear();
  answers.emplace(key, keeping);
  return keeping;
}

}  // namespace quenda::platform
