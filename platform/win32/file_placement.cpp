// Placing and removing whole files on Windows.
#include "platform/file_placement.h"

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/temp_locks.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

namespace {

// Gives the file at source the name target (replace: in place of what
// stands there). A temporary file goes through its lock, which no other
// open for deletion gets past; any other entry is opened for deletion
// without following a link. The new name is given in the target's folder
// handle below the run's folders; elsewhere the whole path is given.
uint32_t Move(TextView source, TextView target, bool replace) {
  const win32::Reached to = win32::ReachParent(target);
  if (to.error != kErrSuccess) return to.error;
  const HANDLE folder = to.Below() ? to.folder->handle : nullptr;
  const std::wstring name = to.Below() ? to.name : win32::NtPathOf(target);
  uint32_t error = kErrGenFailure;
  const std::wstring source_path = SystemPath(source);
  if (win32::UseTempLock(source_path, [&](HANDLE lock) { error = win32::RenameOpen(lock, folder, name, replace); })) {
    return error;
  }
  if (!to.Below() && !win32::ReachParent(source).Below()) {
    // Neither end below the run's folders: by the paths, as always. Without
    // the replace flag the move is refused where any entry stands.
    if (MoveFileExW(source_path.c_str(), SystemPath(target).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return kErrSuccess;
    }
    error = LastErrorOr(kErrGenFailure);
    return error == kErrFileExists ? kErrAlreadyExists : error;
  }
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (const uint32_t open_error = win32::OpenExisting(source, DELETE | FILE_READ_ATTRIBUTES, win32::kShareAll,
                                                      FILE_FLAG_OPEN_REPARSE_POINT, opened)) {
    return open_error;
  }
  const win32::ScopedHandle entry(opened);
  return win32::RenameOpen(entry.Get(), folder, name, replace);
}

}  // namespace

uint32_t ReplaceWith(TextView source, TextView target) {
  const uint32_t error = Move(source, target, /*replace=*/true);
  if (error != kErrAccessDenied) return error;
  // A target that another program holds open without letting it be deleted
  // refuses the move as "access denied": asked for the right to delete it,
  // the system tells that it is in use.
  HANDLE held = INVALID_HANDLE_VALUE;
  const uint32_t looked = win32::OpenExisting(target, DELETE, win32::kShareAll,
                                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, held);
  const win32::ScopedHandle closed(held);
  return looked == kErrSharingViolation ? kErrSharingViolation : error;
}

uint32_t PlaceNew(TextView source, TextView target) {
  // Without replacing, the new name is refused where any entry stands.
  return Move(source, target, /*replace=*/false);
}

ExactTime ExactTimeOf(const FileTime& time) {
  return ExactTime{time.ticks / 10000000, static_cast<int32_t>(time.ticks % 10000000) * 100};
}

// Windows tells a name it cannot hold itself.
uint32_t AsNameRefusal(TextView /*target*/, uint32_t error) { return error; }

FileTime FileTimeOf(const ExactTime& time) { return FileTime{time.seconds * 10000000 + time.nanoseconds / 100, 0}; }

bool HoldLastWriteTime(TextView path, const ExactTime& time, int64_t step) {
  const int64_t wanted = time.seconds * 10000000 + time.nanoseconds / 100;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (win32::OpenExisting(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win32::kShareAll,
                          FILE_FLAG_BACKUP_SEMANTICS, opened) != kErrSuccess) {
    return false;
  }
  const win32::ScopedHandle file(opened);
  // FILETIME ticks are 100 ns.
  const int64_t ticks_apart_at_most = step > 100 ? step / 100 : 1;
  const auto held = [&]() {
    FILETIME written{};
    if (!GetFileTime(file.Get(), nullptr, nullptr, &written)) return false;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                                               written.dwLowDateTime);
    const int64_t apart = ticks > wanted ? ticks - wanted : wanted - ticks;
    return apart == 0 || apart < ticks_apart_at_most;
  };
  if (held()) return true;
  if (wanted <= 0) return false;
  FILETIME utc{static_cast<DWORD>(static_cast<uint64_t>(wanted) & 0xFFFFFFFFu),
               static_cast<DWORD>(static_cast<uint64_t>(wanted) >> 32)};
  return SetFileTime(file.Get(), nullptr, nullptr, &utc) && held();
}

void HoldWhatWasSet(TextView path, const ExactTime& time, int64_t step, uint32_t attributes, bool& time_held,
                    bool& attributes_held) {
  time_held = HoldLastWriteTime(path, time, step);
  if (attributes == kInvalidAttributes) return;
  // The flags a file can be given, as the copy was given them.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD held = GetFileAttributesW(SystemPath(path).c_str());
  if (held != INVALID_FILE_ATTRIBUTES && (held & kSettable) == (attributes & kSettable)) return;
  attributes_held = WriteAttributes(path, attributes);
}

uint32_t RemoveFile(TextView path) {
  const std::wstring system_path = SystemPath(path);
  // A temporary file goes through its lock; below the run's folders any
  // other file is opened from its folder, never through a link there (a
  // link at the name itself is removed as the name it is).
  uint32_t removed = kErrGenFailure;
  if (win32::UseTempLock(system_path, [&removed](HANDLE lock) { removed = win32::RemoveOpen(lock); })) return removed;
  if (win32::ReachParent(path).Below()) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (const uint32_t error = win32::OpenExisting(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                   win32::kShareAll, FILE_FLAG_OPEN_REPARSE_POINT, opened)) {
      return error;
    }
    const win32::ScopedHandle file(opened);
    return win32::RemoveOpen(file.Get());
  }
  if (DeleteFileW(system_path.c_str())) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  // A copy that has been given the read-only attribute of its source is
  // removed all the same.
  if (error != kErrAccessDenied || !SetFileAttributesW(system_path.c_str(), FILE_ATTRIBUTE_NORMAL)) return error;
  return DeleteFileW(system_path.c_str()) ? kErrSuccess : LastErrorOr(kErrGenFailure);
}

}  // namespace quenda::platform
