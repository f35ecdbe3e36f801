/*
 * Turns the program's paths into the form the file calls take and asks the system what such a path
 * leads to. In SystemPath, empty and raw texts pass through, full ones only gain the prefix, and
 * the rest go through FullPath first. TargetInformation and FindEntry do no conversion, so they
 * need a path that has already been through it.
 */
#include "platform/win32/win32_util.h"

namespace quenda::platform::win32 {

std::wstring FullPath(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::wstring();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // On success the length excludes the null, so a fit is strictly smaller than the buffer: a
    // 300-character result first answers 301, then 300 in a buffer of 301.
    buffer.resize(length);  // the size asked for, terminating null included
  }
}

bool IsFullPath(std::wstring_view path) {
  size_t names_start = 0;  // where the names below the root begin
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    names_start = 3;
  } else if (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\') {
    names_start = 2;  // the server and share names are checked as names too
  } else {
    return false;
  }
  if (path.find(L'/') != std::wstring_view::npos) return false;
  size_t start = names_start;
  while (start < path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view name = path.substr(start, end - start);
    if (name.empty() || name == L"." || name == L"..") return false;
    // A single trailing delimiter ends the loop here, so "c:\a\" is full, while "c:\a\\b" meets an
    // empty name and is not.
    start = end + 1;
  }
  return true;
}

std::wstring SystemPath(TextView path) {
  std::wstring plain = Wide(path);
  if (plain.empty() || IsRawPath(plain)) return plain;
  if (IsFullPath(plain)) return LongPathForm(plain);
  std::wstring full = FullPath(plain);
  if (full.empty()) return plain;
  return LongPathForm(full);
}

bool TargetInformation(const std::wstring& system_path, BY_HANDLE_FILE_INFORMATION& info) {
  // Without FILE_FLAG_BACKUP_SEMANTICS the open would fail for folders.
  ScopedHandle handle(CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.IsValid()) return false;
  return GetFileInformationByHandle(handle.Get(), &info) != FALSE;
}

bool FindEntry(const std::wstring& system_path, WIN32_FIND_DATAW& data) {
  HANDLE search = FindFirstFileW(system_path.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

uint32_t LastErrorOr(uint32_t fallback) {
  DWORD code = GetLastError();
  return code != NO_ERROR ? code : fallback;
}

bool RunningUnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace quenda::platform::win32
