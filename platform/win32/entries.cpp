// What stands at a path on Windows, links followed, and new folders.
#include "platform/entries.h"

#include <string>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

namespace {

int64_t SizeOf(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

void Fill(PathStatus& status, DWORD attributes, const FILETIME& last_write, DWORD size_high, DWORD size_low) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.kind = folder ? PathKind::kFolder : PathKind::kFile;
  status.attributes = attributes;
  status.size = folder ? 0 : SizeOf(size_high, size_low);
  // 100-ns steps since 1601; that epoch lies an even number of seconds
  // before 1970, so a time's whole seconds keep their evenness.
  const int64_t ticks = SizeOf(last_write.dwHighDateTime, last_write.dwLowDateTime);
  status.written = ExactTime{ticks / 10000000, static_cast<int32_t>(ticks % 10000000) * 100};
}

}  // namespace

PathStatus QueryPath(TextView path) {
  PathStatus status;
  const std::wstring system_path = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(system_path.c_str(), GetFileExInfoStandard, &data)) {
    status.error = LastErrorOr(kErrGenFailure);
    if (status.error != kErrSharingViolation && status.error != kErrLockViolation) return status;
    // Held by another process: a file, and the folder listing still tells
    // what it is.
    status.kind = PathKind::kFile;
    WIN32_FIND_DATAW found{};
    if (win32::FindEntry(system_path, found)) {
      Fill(status, found.dwFileAttributes, found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow);
    }
    return status;
  }
  // The object the path leads to, through a link: a link that leads
  // nowhere is nothing.
  BY_HANDLE_FILE_INFORMATION info{};
  const bool reached = win32::TargetInformation(system_path, info);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    Fill(status, data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  } else if (reached) {
    Fill(status, info.dwFileAttributes, info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
  } else {
    status.error = LastErrorOr(kErrGenFailure);
    return status;
  }
  if (reached) {
    status.identity.volume = info.dwVolumeSerialNumber;
    status.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return status;
}

PathStatus QueryEntry(TextView path) { return QueryPath(path); }

uint32_t SetLastWriteTime(TextView path, const ExactTime& time) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (const uint32_t error =
          win32::OpenExisting(path, FILE_WRITE_ATTRIBUTES, win32::kShareAll, FILE_FLAG_BACKUP_SEMANTICS, opened)) {
    return error;
  }
  const win32::ScopedHandle handle(opened);
  const uint64_t ticks = static_cast<uint64_t>(time.seconds) * 10000000u + static_cast<uint64_t>(time.nanoseconds / 100);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(handle.Get(), nullptr, nullptr, &written)) return LastErrorOr(kErrGenFailure);
  return kErrSuccess;
}

uint32_t MakeFolder(TextView path) {
  HANDLE made = INVALID_HANDLE_VALUE;
  const uint32_t error = win32::CreateBelow(path, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, win32::kShareAll,
                                            FILE_DIRECTORY_FILE, made);
  const win32::ScopedHandle folder(made);
  return error;
}

}  // namespace quenda::platform
