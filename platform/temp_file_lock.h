// The lock a temporary file carries while a copy writes it and until it is
// placed or removed: another run tells by it a copy under way from a file
// left behind by a run that was killed (kill -9, a power cut).
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

class TempFileLock {
 public:
  TempFileLock() = default;
  ~TempFileLock();  // Release()
  TempFileLock(const TempFileLock&) = delete;
  TempFileLock& operator=(const TempFileLock&) = delete;

  // Locks the file at path for as long as this process holds it: on Linux
  // an open-file-description lock, which every other open of the file
  // meets, in this process too. A file system without locks leaves the
  // file unlocked; nobody then removes it as left behind.
  void Hold(TextView path);
  // The same for the file open in stream (a handle of the platform's), the
  // file just made at path: on Linux the lock then goes on a second
  // descriptor of that open file, with no new open, and the file is
  // released by the system only when this lock is (a file system that
  // stamps a file when it is released then does so after the placement).
  void HoldOpen(TextView path, std::intptr_t stream);
  // Lets go of the file before it is moved, where holding it would refuse
  // the move (Windows); on Linux the lock moves with the file.
  void BeforeMove();
  void Release();

 private:
  std::intptr_t handle_ = -1;
};

// Removes the temporary entry at path when no running copy holds it or
// marks its name (TempNameMark): 0 when it was removed, kErrSharingViolation
// when it is held (or whether it is cannot be told), else the system error
// code of the removal. A link, a pipe, a socket or a device is removed as
// itself, never opened or followed.
uint32_t RemoveUnheldTempFile(TextView path);

}  // namespace quenda::platform
