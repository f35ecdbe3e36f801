// Where a folder really lies, on Windows: its final path, links and
// junctions on the way resolved (GetFinalPathNameByHandleW), is gone up one
// folder at a time.
#include <windows.h>

#include <string>

#include "platform/folder_ancestry.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

// The identity of the folder at a path in the system's form; false when it
// cannot be told.
bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
  win32::ScopedHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.IsValid() || !GetFileInformationByHandle(handle.Get(), &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool FolderLiesWithin(TextView folder, const FileIdentity& ancestor, const FileIdentity& stop) {
  std::wstring path;
  {
    win32::ScopedHandle handle(CreateFileW(win32::SystemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                           win32::kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
    if (!handle.IsValid()) return false;
    path.resize(MAX_PATH);
    for (;;) {
      const DWORD length = GetFinalPathNameByHandleW(handle.Get(), path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return false;
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(length + 1);
    }
  }
  for (;;) {
    FileIdentity here;
    if (!IdentityOf(path, here)) return false;
    if (here == ancestor) return true;
    if (here == stop) return false;
    // Up one folder; the root ("\\?\c:\" or "\\?\UNC\server\share") is the top.
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 7) return false;
    std::wstring up = path.substr(0, cut);
    if (up.size() == 6 && up[5] == L':') up += L'\\';  // "\\?\c:" is the drive's root "\\?\c:\"
    if (up == L"\\\\?\\UNC" || up.size() < 7) return false;
    path = std::move(up);
  }
}

}  // namespace quenda::platform
