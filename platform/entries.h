// What stands at a path: existence, identity and readability of files and
// folders, and new folders.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// Whether a link (reparse point) can be opened for reading.
bool CanOpenForReading(TextView path);

// Creates one folder; 0 on success, else the system error code
// (kErrAlreadyExists when something of that name is there).
uint32_t MakeFolder(TextView path);

// True when a file (not a folder) of that path exists, following links; a
// file that another process holds open or locked counts.
bool FileExists(TextView path);

// Identity of a file or folder, following links: equal for two paths that
// lead to the same object.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool GetFileIdentity(TextView path, FileIdentity& identity);

}  // namespace quenda::platform
