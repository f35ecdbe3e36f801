// Process services on Windows: regional names at start-up, command line,
// program file name, error mode and standard error.
#include "platform/process.h"

#include <cstdlib>
#include <string>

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

Text& PendingTempFile() {
  static Text path;
  return path;
}

// Keys still pending in the console when the program ends would go to the
// command interpreter (an Escape there clears the line being typed): they
// are discarded. Nothing happens when standard input is no console.
void DiscardPendingKeys() { FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE)); }

}  // namespace

void StartPlatform(int /*argc*/, char** /*argv*/) {
  FillRegionalNames();
  std::atexit(DiscardPendingKeys);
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

// No console control handler is installed: Ctrl+C ends the process through
// the system's default handling. The name is only kept.
void SetPendingTempFile(TextView path) { PendingTempFile() = Text(path); }

}  // namespace quenda::platform
