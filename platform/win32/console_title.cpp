/*
 * Saves the console's title, lets callers replace it, and restores it; titles change only between
 * a successful begin and the end.
 */
#include "platform/console_title.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

std::mutex g_mutex;
bool g_shown = false;
std::wstring g_found;

}  // namespace

bool BeginConsoleTitles() {
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode fails when output is redirected to a file or pipe.
  if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) return false;
  std::vector<wchar_t> found(32768, L'\0');
  // An empty title also returns length 0; only the error code, cleared first, tells it from a
  // failure.
  SetLastError(0);
  const DWORD length = GetConsoleTitleW(found.data(), static_cast<DWORD>(found.size()));
  if (length == 0 && GetLastError() != 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_found.assign(found.data(), length);
  g_shown = true;
  return true;
}

void ShowConsoleTitle(TextView title) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_shown) SetConsoleTitleW(win32::Wide(title).c_str());
}

void EndConsoleTitles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_shown) return;
  SetConsoleTitleW(g_found.c_str());
  // A repeated end or a late title now does nothing.
  g_shown = false;
}

}  // namespace quenda::platform
