// The start of the platform layer on Windows: the error mode, the regional
// names, and the console's control handler that removes the temporary files when the
// process is ended from the console.
#include "platform/startup.h"

#include <atomic>
#include <cstdlib>

#include "platform/end_request.h"
#include "platform/temp_file_registry.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace {

// The copies in the system's copy engine under way.
std::atomic<int> g_engine_copies{0};

// Ctrl+C, Ctrl+Break, closing the console window, logging off or shutting
// down: every temporary file under way is removed, then the system's
// default handling ends the process. The program's own streams share
// delete access, so such a file goes as soon as the process has closed it.
// A file in the system's copy engine is held by it: with the cleanup begun
// its copy is asked to stop, which removes the file, and given a moment
// for it; so is a copy in the engine that may have made its file anew
// after the cleanup, which it then removes itself.
BOOL WINAPI OnConsoleControl(DWORD event) {
  // Ctrl+C, Ctrl+Break or the console closing, the first time during a
  // copy run: the run ends as after Escape, with its summary; an Escape key
  // wakes a question that waits for one. Ctrl+C and Ctrl+Break leave the
  // process running for it; at the console's closing the system ends the
  // process once this handler returns, so it waits a few seconds for the
  // run to end (the process ends then, and this thread with it).
  if (EndRequestsHeard() && !RequestEnd()) {
    INPUT_RECORD escape{};
    escape.EventType = KEY_EVENT;
    escape.Event.KeyEvent.bKeyDown = TRUE;
    escape.Event.KeyEvent.wRepeatCount = 1;
    escape.Event.KeyEvent.wVirtualKeyCode = VK_ESCAPE;
    escape.Event.KeyEvent.uChar.UnicodeChar = 27;
    DWORD written = 0;
    WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &escape, 1, &written);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    Sleep(4000);
  }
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
  // No critical-error dialog while the program runs: a drive without medium
  // fails quietly instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  win32::FillRegionalNames();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::atexit(DiscardPendingKeys);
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

}  // namespace quenda::platform
