// Process services on Windows: start-up (regional names, the console's
// control handler), command line, program file name, error mode and standard
// error.
#include "platform/process.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

// The temporary files being written, by token. The console's control
// handler runs on a thread of its own, so they are guarded.
constexpr int kTempSlots = 64;
std::mutex g_pending_mutex;
Text g_pending_temp[kTempSlots];

std::atomic<bool> g_ending{false};

// Removes every temporary file under way that can be removed now and is not
// yet marked in removed; answers whether one could not (the system's copy
// engine holds it for itself).
bool RemovePending(bool (&removed)[kTempSlots]) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  bool held = false;
  for (int i = 0; i < kTempSlots; ++i) {
    if (removed[i] || g_pending_temp[i].empty()) continue;
    const uint32_t error = RemoveFile(g_pending_temp[i]);
    removed[i] = error == kErrSuccess || error == kErrFileNotFound;
    held = held || !removed[i];
  }
  return held;
}

// Ctrl+C, Ctrl+Break, closing the console window, logging off or shutting
// down: every temporary file under way is removed, then the system's
// default handling ends the process. The program's own streams share
// delete access, so such a file goes as soon as the process has closed it.
// A file in the system's copy engine is held by it: its copy is asked to
// stop, which removes the file, and given a moment for it.
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  bool removed[kTempSlots] = {};
  if (RemovePending(removed)) {
    g_ending.store(true);
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (RemovePending(removed) && GetTickCount64() < deadline) Sleep(10);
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

bool win32::ProcessEnding() { return g_ending.load(); }

// Windows has no signals: the console's events come on a thread of their own.
std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quenda::platform
