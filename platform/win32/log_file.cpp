/*
 * Appends bytes to a log file through one handle, kept as an integer, with -1 when none is open.
 * Opening closes the former file first; writing or syncing with none open fails. These calls
 * return 0 or a system error code.
 */
#include "platform/log_file.h"

#include <windows.h>

#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

LogFile::~LogFile() { Close(); }

uint32_t LogFile::Open(TextView path, bool keep) {
  Close();
  const std::wstring where = win32::SystemPath(path);
  // Others may read, rename or delete the log meanwhile, but not open it for writing. Without
  // keep, its old content is lost here.
  const HANDLE file = CreateFileW(where.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  keep ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastErrorOr(ERROR_OPEN_FAILED);
  // A log is a file: a device or a pipe would take the lines, but never
  // keep them.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ERROR_BAD_FILE_TYPE;
  }
  LARGE_INTEGER size{};
  // A size that cannot be told counts as not empty.
  was_empty_ = GetFileSizeEx(file, &size) && size.QuadPart == 0;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return 0;
}

uint32_t LogFile::Write(std::string_view bytes) {
  if (handle_ == -1) return ERROR_INVALID_HANDLE;
  // The only writer: each write goes to the end, where the last one ended.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(Handle(handle_), end, nullptr, FILE_END)) return win32::LastErrorOr(ERROR_WRITE_FAULT);
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so 600 MiB goes as 256, 256 and 88.
    const DWORD piece = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(Handle(handle_), bytes.data(), piece, &written, nullptr)) return win32::LastErrorOr(ERROR_WRITE_FAULT);
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

uint32_t LogFile::Sync() {
  if (handle_ == -1) return ERROR_INVALID_HANDLE;
  return FlushFileBuffers(Handle(handle_)) ? 0 : win32::LastErrorOr(ERROR_WRITE_FAULT);
}

void LogFile::Close() {
  if (handle_ != -1) CloseHandle(Handle(handle_));
  // Lets Close run again harmlessly, as the destructor does after an explicit one.
  handle_ = -1;
}

Text LocalTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // A four-digit year gives 19 characters and the null.
  wchar_t text[32];
  wsprintfW(text, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
            now.wSecond);
  return win32::FromWide(text);
}

}  // namespace quenda::platform
