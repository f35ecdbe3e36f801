// Console and standard channels: what the console layer needs of the system.
// Handles are the process's standard handles; on POSIX they are the file
// descriptors 0 and 1, on Windows the handles GetStdHandle returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace quenda::platform {

using SysHandle = std::intptr_t;

SysHandle StdInputHandle();
SysHandle StdOutputHandle();
SysHandle StdErrorHandle();

// Screen-buffer information of a console output handle. Rows and columns
// are 0-based buffer coordinates; the maximum window size is in cells.
// A POSIX terminal tells no cursor position: there the layer follows the
// cursor within the line being written, and the cursor's column counts the
// cells since the line began (past the window's width when the line wraps)
// on row 0.
struct ScreenBufferInfo {
  int16_t cursor_x = 0;
  int16_t cursor_y = 0;
  int16_t window_top = 0;
  int16_t window_bottom = 0;
  int16_t max_window_columns = 0;
  int16_t max_window_rows = 0;
  // Cells of a line before the console wraps it: the buffer's width on
  // Windows, the terminal's on POSIX.
  int16_t line_width = 0;
};

// False when the handle is no interactive console output.
bool GetScreenBufferInfo(SysHandle output, ScreenBufferInfo& info);

// Console mode bit 0: processed output on an output handle, processed input
// (Ctrl+C handled by the system) on an input handle. Both calls answer false
// on a handle that is not a console.
constexpr uint32_t kProcessedMode = 1;
bool GetConsoleModeBits(SysHandle handle, uint32_t& mode);
bool SetConsoleModeBits(SysHandle handle, uint32_t mode);

// Places the cursor of a console output at a 0-based position; false on
// failure (no console). On POSIX the position is a cell of the line being
// written, on row 0, as GetScreenBufferInfo reports it.
bool SetCursorPosition(SysHandle output, int16_t x, int16_t y);

// One console input event, reduced to the fields the program uses.
constexpr uint16_t kKeyEventType = 1;
constexpr uint16_t kVkEscape = 27;
// The editing keys of a line (Windows' virtual key codes).
constexpr uint16_t kVkBack = 8;
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDelete = 0x2E;
struct InputEvent {
  uint16_t event_type = 0;
  bool key_down = false;
  uint16_t virtual_key = 0;
  char16_t character = 0;
};

// Whether the input handle is a console (terminal) that delivers events.
bool IsConsoleInput(SysHandle input);

// Number of pending input events; -1 when it cannot be had (no console).
// On POSIX: the events of the next key, none while the program is in the
// terminal's background (keys typed then belong to the foreground job).
int PendingInputEvents(SysHandle input);

// Waits for one input event and removes it; false when the read failed or
// the handle is no console. On POSIX a wait in the terminal's background
// stops the program until it is brought to the foreground, as any job.
bool ReadInputEvent(SysHandle input, InputEvent& event);

// How the lines the program writes end: CR LF on Windows, LF alone on POSIX
// systems, where every tool reading the output expects it.
bool LinesEndWithLf();

// Whether two standard handles lead to the same file, pipe or terminal
// (output and error redirected together, or one console).
bool SameDestination(SysHandle a, SysHandle b);

// Whether the handle is a terminal or console window a person reads.
bool IsTerminal(SysHandle handle);

// What kind of file a standard handle is.
enum class HandleKind { kCharDevice, kPipe, kOther, kUnknown };
HandleKind KindOfHandle(SysHandle handle);

// Writes text to the console the user types at (the controlling terminal,
// in the console's output code page; CONOUT$ on Windows, as UTF-16 text),
// whatever standard output is: for questions whose answer comes from the
// keyboard while standard output goes to a file. 0 or the system error code.
uint32_t WriteConsoleDevice(TextView text);

// Whether the handle is a console that takes and gives UTF-16 text: a
// Windows console, written with WriteConsoleW and read with ReadConsoleW, so
// that every character it can show is shown and every character typed is
// kept. False for files, pipes and other devices, and always on POSIX, where
// a terminal takes bytes in the locale's codeset.
bool IsWideConsole(SysHandle handle);

// Writes all of the text to a wide console in one call; 0 or the system
// error code.
uint32_t WriteConsoleText(SysHandle handle, TextView text);

// Reads up to size UTF-16 units typed at a wide console, line by line as
// its line mode delivers them: the count, or -1 with the system error code
// in error.
long ReadConsoleText(SysHandle handle, char16_t* buffer, size_t size, uint32_t& error);

// Writes all bytes; 0 on success, else the system error code.
uint32_t WriteHandle(SysHandle handle, const char* data, size_t size);

// Reads up to size bytes: the count, 0 at the end of the input (a broken pipe
// counts as the end), or -1 with the system error code in error.
long ReadHandle(SysHandle handle, char* buffer, size_t size, uint32_t& error);

// Line input on a terminal: the POSIX layer keeps the terminal in key mode
// and switches to line mode with echo for one line, which begins with what
// was typed ahead for it in key mode (one queue serves keys and lines).
// No-ops elsewhere.
void BeginLineInput(SysHandle input);
void EndLineInput(SysHandle input);

// Code pages of the channels: the console's output and input code pages for
// a character device, the ANSI code page for files and pipes.
constexpr uint32_t kUtf8CodePage = 65001;
uint32_t ConsoleOutputCodePage();
uint32_t ConsoleInputCodePage();
uint32_t AnsiCodePage();
// The code page of text written to files and pipes, and read from them:
// UTF-8 on Windows, so that no name is lost to the ANSI code page (a line
// read that is no UTF-8 is taken in the ANSI code page); on POSIX the
// locale's codeset, as a terminal's.
uint32_t StreamCodePage();

// Conversion between UTF-16 and a code page with the system's standard
// conversion: what the code page cannot hold becomes its default character.
std::string EncodeText(TextView text, uint32_t code_page);
Text DecodeText(std::string_view bytes, uint32_t code_page);

// Number of bytes of the character that begins with this byte in the code
// page (1 for single-byte code pages).
int CharacterLength(uint32_t code_page, unsigned char lead_byte);

}  // namespace quenda::platform
