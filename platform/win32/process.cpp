// Process services on Windows: regional names at start-up, the console's
// control handler, command line, program file name, error mode and standard
// error.
#include "platform/process.h"

#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/locale.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

// One entry of the user's locale; empty when the system has none.
Text LocaleText(LCTYPE type) {
  int size = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, nullptr, 0);
  if (size <= 0) return Text();
  std::wstring buffer(static_cast<size_t>(size), L'\0');
  size = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer.data(), size);
  if (size <= 0) return Text();
  buffer.resize(static_cast<size_t>(size - 1));  // without the terminating null
  return win32::FromWide(buffer);
}

void FillRegionalNames() {
  RegionalNameTables& names = RegionalNames();
  // The locale numbers its days from Monday (1) to Sunday (7); the tables
  // start with Sunday.
  names.short_day_names[0] = LocaleText(LOCALE_SABBREVDAYNAME7);
  for (int day = 1; day < 7; ++day) {
    names.short_day_names[day] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + day - 1));
  }
  for (int month = 0; month < 12; ++month) {
    names.short_month_names[month] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month));
    names.long_month_names[month] = LocaleText(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + month));
  }
}

// The temporary files being written, by token. The console's control
// handler runs on a thread of its own, so they are guarded.
constexpr int kTempSlots = 64;
std::mutex g_pending_mutex;
Text g_pending_temp[kTempSlots];

// Ctrl+C, Ctrl+Break, closing the console window, logging off or shutting
// down: every temporary file under way is removed (their streams share
// delete access, so each goes as soon as the process has closed it), then
// the system's default handling ends the process.
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  for (const Text& path : g_pending_temp) {
    if (!path.empty()) RemoveFile(path);
  }
  return FALSE;
}

}  // namespace

void StartPlatform(int /*argc*/, char** /*argv*/) {
  FillRegionalNames();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::optional<Text> RawCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return win32::FromWide(line != nullptr ? line : L"");
}

std::vector<Text> ArgumentVector() { return {}; }

Text ModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Text();
    // A full buffer means the name was cut; try again with a larger one.
    if (length < buffer.size()) {
      buffer.resize(length);
      return win32::FromWide(buffer);
    }
    if (buffer.size() >= 32768) return win32::FromWide(buffer);
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t SwapErrorMode(uint32_t mode) { return SetErrorMode(mode); }

void WriteStandardError(TextView line) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  Text text(line);
  text += u"\r\n";
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  std::string bytes = TextToUtf8(text);
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int RegisterTempFile(TextView path) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_pending_temp[i].empty()) {
      g_pending_temp[i] = Text(path);
      return i;
    }
  }
  return -1;
}

void ForgetTempFile(int token) {
  if (token < 0 || token >= kTempSlots) return;
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  g_pending_temp[token].clear();
}

// Windows has no signals: the console's events come on a thread of their own.
std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quenda::platform
