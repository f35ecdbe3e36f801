// Helpers shared by the Windows files of the platform layer: text between
// the program's UTF-16 and the API's wchar_t, handles, the long-path form
// of a full path and the system's form of the program's paths, information
// about what a path leads to, and error codes.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <cstdint>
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

// Sharing that lets others do anything, for opening a file only to look at it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetFullPathNameW with a buffer that grows until the path fits; empty when
// the system refuses the path.
std::wstring FullPath(const std::wstring& path);

// Whether a path is full as FullPath makes it: a drive path "c:\..." or a
// share path "\\server\share\...", without "/", without "." or ".." names
// and without an empty name between two delimiters.
bool IsFullPath(std::wstring_view path);

// The form of a path that the file calls take. A full path is taken as it
// stands: the program makes a typed path full once (FullPathName) and adds
// names from the system's own listings to it, and those names must reach
// the system unchanged, trailing dots and blanks and device names such as
// "aux.txt" included. Any other path is made full first, with the system's
// usual rules ("." and "..", "/", trailing dots and blanks, device names),
// so the prefixed path names what the plain one would.
std::wstring SystemPath(TextView path);

// Information of the object a path (in the system's form) leads to, links
// followed; false with the system error left in GetLastError.
bool TargetInformation(const std::wstring& system_path, BY_HANDLE_FILE_INFORMATION& info);

// The folder listing's entry of a path (in the system's form); it answers
// also for files that another process holds open or locked. False when the
// listing has no such entry.
bool FindEntry(const std::wstring& system_path, WIN32_FIND_DATAW& data);

// The system error of the last call, or fallback when the call left none.
uint32_t LastErrorOr(uint32_t fallback);

// Fills the regional name tables from the user's locale (at start-up).
void FillRegionalNames();

// Whether the program runs under Wine, whose system calls behave apart
// from Windows' in places.
bool RunningUnderWine();

// Whether the process is being ended from the console (Ctrl+C, closing the
// window): copies under way stop.
bool ProcessEnding();

// A copy in the system's copy engine, which makes its target file anew by
// name: it may begin only while the process is not ending (false then),
// and the console's control handler waits for every copy under way to end
// before the process does, so that none makes a file after the cleanup.
bool BeginEngineCopy();
void EndEngineCopy();


}  // namespace quenda::platform::win32
