// Paths and entries on Windows: full paths, drive parts, path equality,
// attributes, folders, existence, identity, drive size and device names.
// Every call takes the program's plain path and hands the system its
// long-path form ("\\?\c:\..." or "\\?\UNC\..."), made from the full path,
// so paths beyond 259 characters work everywhere while the program itself
// only ever sees and shows plain paths.
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::ScopedHandle;
using win32::SystemPath;

namespace {

// The attribute word of the object a path leads to; INVALID_FILE_ATTRIBUTES
// with the system error left in GetLastError.
DWORD FollowedAttributes(const std::wstring& system_path) {
  DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return attributes;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!win32::TargetInformation(system_path, info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

}  // namespace

Text FullPathName(TextView path) { return win32::FromWide(win32::FullPath(win32::Wide(path))); }

bool IsDriveColon(TextView path, size_t index) { return index < path.size() && path[index] == u':'; }

bool SamePath(TextView a, TextView b) { return a.size() == b.size() && UpperCase(a) == UpperCase(b); }

uint32_t ReadAttributes(TextView path, uint32_t* error) {
  DWORD attributes = FollowedAttributes(SystemPath(path));
  if (error != nullptr) *error = attributes == INVALID_FILE_ATTRIBUTES ? LastErrorOr(kErrGenFailure) : kErrSuccess;
  return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : attributes;
}

bool WriteAttributes(TextView path, uint32_t attributes) {
  // The low word holds every flag that can be set; 0 stands for "normal".
  DWORD value = attributes & 0xFFFF;
  if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  std::wstring system_path = SystemPath(path);
  DWORD current = GetFileAttributesW(system_path.c_str());
  if (current != INVALID_FILE_ATTRIBUTES && (current & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: the attributes go to the object it leads to.
    ScopedHandle handle(CreateFileW(system_path.c_str(), FILE_WRITE_ATTRIBUTES, win32::kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsValid()) return false;
    FILE_BASIC_INFO info{};  // times of 0 stay as they are
    info.FileAttributes = value;
    return SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info) != FALSE;
  }
  return SetFileAttributesW(system_path.c_str(), value) != FALSE;
}

bool CanOpenForReading(TextView path) {
  ScopedHandle handle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.IsValid();
}

uint32_t MakeFolder(TextView path) {
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return kErrSuccess;
  return LastErrorOr(kErrGenFailure);
}

bool FileExists(TextView path) {
  std::wstring system_path = SystemPath(path);
  DWORD attributes = FollowedAttributes(system_path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return false;
  // Held open without sharing, locked, or otherwise unreadable: the folder
  // listing still tells whether the file is there.
  WIN32_FIND_DATAW found{};
  return win32::FindEntry(system_path, found) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!win32::TargetInformation(SystemPath(path), info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

int64_t DiskTotalSize(TextView root) {
  std::wstring folder = win32::Wide(root);
  if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
  // The caller has set the error mode, so that a drive without medium fails
  // quietly instead of asking the user.
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  BOOL ok = GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free);
  return ok ? static_cast<int64_t>(total.QuadPart) : -1;
}

// CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9 name devices in every
// folder, with or without an extension and trailing blanks or dots.
bool IsDeviceName(TextView name) {
  TextView base = name.substr(0, name.find(u'.'));
  while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.remove_suffix(1);
  Text upper;
  for (char16_t c : base) upper.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    const char16_t digit = upper[3];
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  }
  return false;
}

}  // namespace quenda::platform
