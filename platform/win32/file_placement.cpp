// Placing and removing whole files on Windows.
#include "platform/file_placement.h"

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

uint32_t ReplaceWith(TextView source, TextView target) {
  const std::wstring target_path = SystemPath(target);
  if (MoveFileExW(SystemPath(source).c_str(), target_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return kErrSuccess;
  }
  const uint32_t error = LastErrorOr(kErrGenFailure);
  if (error != kErrAccessDenied) return error;
  // A target that another program holds open without letting it be deleted
  // refuses the move as "access denied": asked for the right to delete it,
  // the system tells that it is in use.
  HANDLE held = CreateFileW(target_path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
    return error;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? kErrSharingViolation : error;
}

uint32_t PlaceNew(TextView source, TextView target) {
  // Without the replace flag the move is refused where any entry stands.
  if (MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(), 0)) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  return error == kErrFileExists ? kErrAlreadyExists : error;
}

ExactTime ExactTimeOf(const FileTime& time) {
  return ExactTime{time.ticks / 10000000, static_cast<int32_t>(time.ticks % 10000000) * 100};
}

bool HoldLastWriteTime(TextView path, const ExactTime& time, int64_t step) {
  const int64_t wanted = time.seconds * 10000000 + time.nanoseconds / 100;
  win32::ScopedHandle file(CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                       win32::kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsValid()) return false;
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
  if (DeleteFileW(system_path.c_str())) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  // A copy that has been given the read-only attribute of its source is
  // removed all the same.
  if (error != kErrAccessDenied || !SetFileAttributesW(system_path.c_str(), FILE_ATTRIBUTE_NORMAL)) return error;
  return DeleteFileW(system_path.c_str()) ? kErrSuccess : LastErrorOr(kErrGenFailure);
}

}  // namespace quenda::platform
