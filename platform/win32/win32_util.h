// Helpers shared by the Windows files of the platform layer: text between
// the program's UTF-16 and the API's wchar_t, handles, and the long-path form
// of a full path.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/console.h"
#include "common/text.h"

namespace quenda::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be 16-bit on Windows");

// A program text as the API's wide string (the same code units).
inline std::wstring Wide(TextView text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// A wide string of the API as a program text.
inline Text FromWide(std::wstring_view wide) {
  return Text(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

inline HANDLE ToHandle(SysHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Whether a path is already in the system's raw form ("\\?\..." or "\\.\..."),
// which the path rules must not touch again.
inline bool IsRawPath(std::wstring_view path) {
  return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
         (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

// The long-path form of a full path: "c:\x" becomes "\\?\c:\x" and
// "\\server\share\x" becomes "\\?\UNC\server\share\x". Other texts (device
// paths, already raw paths) stay as they are. The path must already be full:
// the prefix switches off the resolving of "." and ".." and of "/".
inline std::wstring LongPathForm(std::wstring_view full) {
  if (IsRawPath(full)) return std::wstring(full);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    return L"\\\\?\\" + std::wstring(full);
  }
  if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  }
  return std::wstring(full);
}

// Owns a handle from CreateFileW and closes it at the end of its scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (IsValid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace quenda::platform::win32
