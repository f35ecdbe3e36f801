// What stands at a path, links followed, and new folders.
#pragma once

#include <compare>
#include <cstdint>

#include "common/text.h"
#include "platform/attributes.h"

namespace quenda::platform {

enum class PathKind { kNone, kFile, kFolder };

// Identity of a file or folder: equal for two paths that lead to the same
// object.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A last-write time to the system's full precision: whole seconds since the
// system's epoch (UTC) and the nanoseconds within them. Two times of one
// system compare; their difference is what the target's precision is
// measured against.
struct ExactTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  auto operator<=>(const ExactTime&) const = default;
};

struct PathStatus {
  // Anything that is not a folder counts as a file (a FIFO, a device).
  PathKind kind = PathKind::kNone;
  int64_t size = 0;         // in bytes; 0 for a folder
  ExactTime written;        // the same time, exact
  uint32_t attributes = kInvalidAttributes;
  FileIdentity identity;    // all 0 when it cannot be told
  // 0 when the path could be looked at; otherwise the system error code:
  // with kind kNone nothing could be told.
  uint32_t error = 0;
};

// What stands at a path, links followed (a link that leads nowhere is
// nothing), by one look at it. A file that another process holds open or
// locked is a file all the same (error kErrSharingViolation or
// kErrLockViolation), with what the folder listing tells of it.
PathStatus QueryPath(TextView path);

// What stands at a path as a name: like QueryPath, but a symbolic link
// there is taken as itself (a file, with its own time, size and identity),
// whatever it leads to, also nothing. Windows: as QueryPath.
PathStatus QueryEntry(TextView path);

// Sets the last-write time of a folder (or file), links followed; 0 on
// success, else the system error code.
uint32_t SetLastWriteTime(TextView path, const ExactTime& time);

// Creates one folder; 0 on success, else the system error code
// (kErrAlreadyExists when something of that name is there).
uint32_t MakeFolder(TextView path);

}  // namespace quenda::platform
