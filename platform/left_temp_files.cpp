// Temporary files left behind, found by their names and their locks; the
// same on every platform.
#include "platform/left_temp_files.h"

#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/search.h"
#include "platform/temp_file_lock.h"

namespace quenda::platform {

bool KeepLeftTempFile(TextView /*path*/) { return false; }

std::vector<Text> RemoveLeftTempFiles(TextView folder) {
  std::vector<Text> names;
  FileSearch search;
  SearchEntry entry;
  // Hidden files are searched for too: the names begin with a dot.
  for (bool found = search.First(Text(folder) + u".quenda-*.tmp", kSearchFiles, entry); found;
       found = search.Next(entry)) {
    if (IsTempFileName(entry.name)) names.push_back(entry.name);
  }
  search.Close();
  return RemoveLeftTempFiles(folder, names);
}

std::vector<Text> RemoveLeftTempFiles(TextView folder, const std::vector<Text>& names) {
  std::vector<Text> removed;
  for (const Text& name : names) {
    if (!IsTempFileName(name)) continue;
    const Text path = Text(folder) + name;
    if (KeepLeftTempFile(path)) continue;
    if (RemoveUnheldTempFile(path) == kErrSuccess) removed.push_back(path);
  }
  return removed;
}

}  // namespace quenda::platform
