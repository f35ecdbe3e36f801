// The lock of a temporary file on Windows: a second handle of the file,
// with delete access and without delete shared, from its creation until it
// is placed or removed. Windows' sharing rules then refuse every other open
// for deletion, in this process and in any other: nobody can remove,
// rename or replace the file meanwhile. A run that was killed (the task
// manager, taskkill /F) holds nothing any more, so the next run can open
// its file for deletion, and removes it through that handle. The file is
// placed (renamed) and removed through its lock; for the system's copy
// engine, which makes the file anew by its name, the lock lets go of it
// for the engine's copy (temp_locks.h).
#include "platform/temp_file_lock.h"

#include <mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/temp_locks.h"

namespace quenda::platform {

namespace win32 {

namespace {

// One lock: its handle (INVALID_HANDLE_VALUE while suspended) and the path
// it was taken under.
struct Lock {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
};

std::mutex locks_mutex;
std::unordered_map<std::wstring, Lock*> locks;  // guarded by locks_mutex

// Holds the file open in stream (or, without one, the file at path), and
// keeps the lock under its path; nullptr where it cannot be taken.
Lock* TakeLock(TextView path, HANDLE stream) {
  HANDLE held = INVALID_HANDLE_VALUE;
  constexpr ULONG kOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  if (stream != INVALID_HANDLE_VALUE) {
    // The open file itself, by its handle: no name is looked up again.
    if (OpenBelow(stream, L"", kTempLockAccess, kTempLockSharing, FILE_OPEN, kOptions, held) != kErrSuccess) {
      return nullptr;
    }
  } else {
    const Reached parent = ReachParent(path);
    if (parent.error != kErrSuccess) return nullptr;
    if (parent.Below()) {
      if (OpenBelow(parent.folder->handle, parent.name, kTempLockAccess, kTempLockSharing, FILE_OPEN, kOptions,
                    held) != kErrSuccess) {
        return nullptr;
      }
    } else {
      held = CreateFileW(SystemPath(path).c_str(), kTempLockAccess, kTempLockSharing, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (held == INVALID_HANDLE_VALUE) return nullptr;
    }
  }
  auto* lock = new Lock{held, SystemPath(path)};
  const std::lock_guard<std::mutex> guard(locks_mutex);
  Lock*& slot = locks[lock->path];
  if (slot != nullptr) slot->path.clear();  // an older lock of a file gone: it keeps its handle alone
  slot = lock;
  return lock;
}

void DropLock(Lock* lock) {
  {
    const std::lock_guard<std::mutex> guard(locks_mutex);
    if (!lock->path.empty()) {
      const auto found = locks.find(lock->path);
      if (found != locks.end() && found->second == lock) locks.erase(found);
    }
  }
  if (lock->handle != INVALID_HANDLE_VALUE) CloseHandle(lock->handle);
  delete lock;
}

}  // namespace

bool UseTempLock(const std::wstring& system_path, const std::function<void(HANDLE lock)>& use) {
  const std::lock_guard<std::mutex> guard(locks_mutex);
  const auto found = locks.find(system_path);
  if (found == locks.end() || found->second->handle == INVALID_HANDLE_VALUE) return false;
  use(found->second->handle);
  return true;
}

void SuspendTempLock(const std::wstring& system_path) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    const std::lock_guard<std::mutex> guard(locks_mutex);
    const auto found = locks.find(system_path);
    if (found == locks.end()) return;
    std::swap(handle, found->second->handle);
  }
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void ResumeTempLock(const std::wstring& system_path, HANDLE lock) {
  {
    const std::lock_guard<std::mutex> guard(locks_mutex);
    const auto found = locks.find(system_path);
    if (found != locks.end() && found->second->handle == INVALID_HANDLE_VALUE) {
      found->second->handle = lock;
      return;
    }
  }
  CloseHandle(lock);
}

}  // namespace win32

TempFileLock::~TempFileLock() { Release(); }

void TempFileLock::Hold(TextView path) {
  Release();
  if (win32::Lock* lock = win32::TakeLock(path, INVALID_HANDLE_VALUE)) handle_ = reinterpret_cast<std::intptr_t>(lock);
}

void TempFileLock::HoldOpen(TextView path, std::intptr_t stream) {
  Release();
  win32::Lock* lock = win32::TakeLock(path, stream == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(stream));
  if (lock == nullptr && stream != -1) lock = win32::TakeLock(path, INVALID_HANDLE_VALUE);
  if (lock != nullptr) handle_ = reinterpret_cast<std::intptr_t>(lock);
}

// The file is moved through its lock: it stays held.
void TempFileLock::BeforeMove() {}

void TempFileLock::Release() {
  if (handle_ == -1) return;
  win32::DropLock(reinterpret_cast<win32::Lock*>(handle_));
  handle_ = -1;
}

uint32_t RemoveUnheldTempFile(TextView path) {
  // Asked for deletion, never through a link: a copy under way holds its
  // file without delete shared, so the open is refused (a sharing
  // violation) while it does; a file left behind is opened, and removed
  // through this very handle.
  constexpr ULONG kOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const win32::Reached parent = win32::ReachParent(path);
  if (parent.error != kErrSuccess) return parent.error;
  uint32_t error = kErrSuccess;
  if (parent.Below()) {
    error = win32::OpenBelow(parent.folder->handle, parent.name, win32::kTempLockAccess, win32::kShareAll, FILE_OPEN,
                             kOptions, opened);
  } else {
    opened = CreateFileW(win32::SystemPath(path).c_str(), win32::kTempLockAccess, win32::kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = opened == INVALID_HANDLE_VALUE ? win32::LastErrorOr(kErrGenFailure) : kErrSuccess;
  }
  if (error != kErrSuccess) return error == kErrLockViolation ? kErrSharingViolation : error;
  const win32::ScopedHandle file(opened);
  // A link of that name is none of this program's files.
  if (win32::IsReparsePoint(file.Get(), INVALID_HANDLE_VALUE, L"") ||
      (parent.Below() && !win32::OpenedAsNamed(file.Get(), parent.folder->handle, parent.name))) {
    return kErrSharingViolation;
  }
  return win32::RemoveOpen(file.Get());
}

}  // namespace quenda::platform
