// Process services on Windows: start-up (regional names, the console's
// control handler), command line, program file name, error mode and standard
// error.
#include "platform/process.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/temp_file_registry.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

// Ctrl+C, Ctrl+Break, closing the console window, logging off or shutting
// down: every temporary file under way is removed, then the system's
// default handling ends the process. The program's own streams share
// delete access, so such a file goes as soon as the process has closed it.
// A file in the system's copy engine is held by it: with the cleanup begun
// its copy is asked to stop, which removes the file, and given a moment
// for it.
// A copy in the engine that began before the cleanup removes a file it
// makes after it; the handler waits for that too.
std::atomic<int> g_engine_copies{0};

BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  bool removed = RemoveTempFilesAtEnd();
  const ULONGLONG deadline = GetTickCount64() + 2000;
  while ((!removed || g_engine_copies.load() > 0) && GetTickCount64() < deadline) {
    Sleep(10);
    removed = RemoveTempFilesAtEnd();
  }
  return FALSE;
}

// Keys still pending in the console when the program ends would go to the
// command interpreter (an Escape there clears the line being typed): they
// are discarded. Nothing happens when standard input is no console.
void DiscardPendingKeys() { FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE)); }

}  // namespace

void StartPlatform(int /*argc*/, char** /*argv*/) {
  win32::FillRegionalNames();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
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

bool win32::ProcessEnding() { return TempFileCleanupBegun(); }

bool win32::BeginEngineCopy() {
  // Counted first, looked second, while the handler begins the cleanup
  // first and counts second: one of the two sees the other.
  g_engine_copies.fetch_add(1);
  if (!TempFileCleanupBegun()) return true;
  g_engine_copies.fetch_sub(1);
  return false;
}

void win32::EndEngineCopy() { g_engine_copies.fetch_sub(1); }

// Windows has no signals: the console's events come on a thread of their own.
std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quenda::platform
