// What makes a temporary entry a running copy's own, so that no other run
// removes it, takes it up or writes into it: the mark a run puts on a
// temporary name before anything stands there, and the checks and the lock
// by which a run takes up the kept copy of a large file (the start of a copy
// that an earlier run left, temp_name.h) only where it is its own, made from
// this very source.
#pragma once

#include <cstdint>

#include "common/temp_name.h"
#include "common/text.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#if defined(_WIN32)
#include "platform/file_placement.h"
#endif

namespace quenda::platform {

// A run's mark on one temporary name (of either form of temp_name.h) in its
// folder: set before anything is made at the name and held until what
// stands there is placed or removed. Another run's cleanup finds the name
// marked and leaves what stands there alone: also a file in the moment
// between its making and its own lock, and a link, a pipe or a device,
// which hold no lock of their own. On Linux a read lock on one byte of the
// folder, at the name's number (TempNameNumber); Windows marks nothing and
// takes no temporary file for left behind.
class TempNameMark {
 public:
  TempNameMark() = default;
  ~TempNameMark() { Clear(); }
  TempNameMark(const TempNameMark&) = delete;
  TempNameMark& operator=(const TempNameMark&) = delete;

  // Marks the name of path; false where it cannot (no temporary name, a
  // folder that takes no locks): what stands there then has its own lock
  // alone, where it can hold one.
  bool Set(TextView path);
  void Clear();

 private:
  std::intptr_t folder_ = -1;
  int64_t number_ = -1;
};

#if !defined(_WIN32)

// Whether a run (another one, or another mark of this one) marks the
// temporary name of path. *told (where given) is false when that cannot be
// asked of its folder (it cannot be opened, or takes no locks): then no mark
// is known either way.
bool TempNameMarked(TextView path, bool* told = nullptr);

// What identifies the open source for its kept copy (SourceIdentity), from
// its descriptor, with the user this process runs as; false where the
// system cannot tell.
bool ReadSourceIdentity(FileStream& source, SourceIdentity& identity);

// Opens the kept copy at path for reading and writing (a later run's take-
// up, or the next try's of a copy a share interrupted) only where it is
// this run's own: a plain file with one name, owned by the user this
// process runs as and open to nobody else (where its file system holds
// owners and modes), no other run's, and still at its name once locked. It
// is looked at before it is opened and again through its descriptor, so
// that nothing else is ever opened for its data. Its lock (exclusive: two
// runs never share one kept copy) holds while stream keeps it open and
// moves to a lock of TempFileLock::HoldOpen on the same open file.
// kErrFileNotFound when nothing stands there, kErrSharingViolation when
// another run holds it, kErrAccessDenied when it is not this run's own, or
// the system error code of the open.
uint32_t OpenKeptCopy(TextView path, FileStream& stream);

// The same lock on a kept copy just made in stream (TempFile::CreateAt):
// kErrSharingViolation when another run has taken it up in the moment
// since its making; then it is that run's and is left to it.
uint32_t ClaimNewKeptCopy(FileStream& stream);

// The attribute word a kept copy is made with: its owner alone may read and
// write it while it is kept; the copy gets its own mode once it is complete.
uint32_t KeptCopyAttributes(uint32_t attributes);

// Removes the kept copy or temporary entry at path where no run holds or
// marks it (TempFileLock.h, RemoveUnheldTempFile); a link or another entry
// there is removed as itself, never followed. 0 when it was removed.
uint32_t RemoveStaleKeptCopy(TextView path);

#else

// Windows: the streams tell no file numbers, owners or change times, no
// temporary file is locked or marked (temp_file_lock.cpp), and a kept copy
// is recognised by its name, its size and its last-write time, and by its
// blocks that are compared with the source's.

inline bool TempNameMark::Set(TextView /*path*/) { return false; }
inline void TempNameMark::Clear() {}

inline bool TempNameMarked(TextView /*path*/, bool* told = nullptr) {
  if (told != nullptr) *told = false;
  return false;
}

inline bool ReadSourceIdentity(FileStream& source, SourceIdentity& identity) {
  FileTime last_write;
  uint32_t attributes = 0;
  int64_t size = 0;
  if (source.GetSize(size) != kErrSuccess || !source.ReadInfo(last_write, attributes)) return false;
  identity = SourceIdentity{};
  identity.size = size;
  identity.time_seconds = last_write.ticks;
  identity.time_nanoseconds = last_write.nanoseconds;
  return true;
}

inline uint32_t OpenKeptCopy(TextView path, FileStream& stream) { return stream.OpenWrite(path); }

inline uint32_t ClaimNewKeptCopy(FileStream& /*stream*/) { return kErrSuccess; }

inline uint32_t KeptCopyAttributes(uint32_t attributes) { return attributes; }

inline uint32_t RemoveStaleKeptCopy(TextView path) { return RemoveFile(path); }

#endif

}  // namespace quenda::platform
