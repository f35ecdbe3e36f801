// Console and standard channels on Windows.
#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "platform/errors.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::ToHandle;

SysHandle StdInputHandle() { return reinterpret_cast<SysHandle>(GetStdHandle(STD_INPUT_HANDLE)); }

SysHandle StdOutputHandle() { return reinterpret_cast<SysHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }
SysHandle StdErrorHandle() { return reinterpret_cast<SysHandle>(GetStdHandle(STD_ERROR_HANDLE)); }

uint32_t WriteConsoleDevice(TextView text) {
  // The console's own screen buffer, opened once and kept.
  static const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  return WriteConsoleText(reinterpret_cast<SysHandle>(console), text);
}

bool IsWideConsole(SysHandle handle) {
  DWORD mode = 0;
  return GetConsoleMode(ToHandle(handle), &mode) != FALSE;
}

uint32_t WriteConsoleText(SysHandle handle, TextView text) {
  const wchar_t* data = reinterpret_cast<const wchar_t*>(text.data());
  size_t size = text.size();
  while (size > 0) {
    // The console takes a limited amount at once; the rest follows, never
    // between the two halves of a character.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x4000));
    if (chunk < size && IS_HIGH_SURROGATE(data[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(ToHandle(handle), data, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return kErrSuccess;
}

long ReadConsoleText(SysHandle handle, char16_t* buffer, size_t size, uint32_t& error) {
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x4000));
  DWORD done = 0;
  error = kErrSuccess;
  if (!ReadConsoleW(ToHandle(handle), buffer, chunk, &done, nullptr)) {
    error = GetLastError();
    return -1;
  }
  return static_cast<long>(done);
}

bool GetScreenBufferInfo(SysHandle output, ScreenBufferInfo& info) {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (!GetConsoleScreenBufferInfo(ToHandle(output), &buffer)) return false;
  info.cursor_x = buffer.dwCursorPosition.X;
  info.cursor_y = buffer.dwCursorPosition.Y;
  info.window_top = buffer.srWindow.Top;
  info.window_bottom = buffer.srWindow.Bottom;
  info.max_window_columns = buffer.dwMaximumWindowSize.X;
  info.line_width = buffer.dwSize.X;
  info.max_window_rows = buffer.dwMaximumWindowSize.Y;
  return true;
}

bool GetConsoleModeBits(SysHandle handle, uint32_t& mode) {
  DWORD value = 0;
  if (!GetConsoleMode(ToHandle(handle), &value)) return false;
  mode = value;
  return true;
}

bool SetConsoleModeBits(SysHandle handle, uint32_t mode) {
  return SetConsoleMode(ToHandle(handle), mode) != FALSE;
}

bool SetCursorPosition(SysHandle output, int16_t x, int16_t y) {
  COORD position{x, y};
  return SetConsoleCursorPosition(ToHandle(output), position) != FALSE;
}

bool IsConsoleInput(SysHandle input) {
  DWORD mode = 0;
  return GetConsoleMode(ToHandle(input), &mode) != FALSE;
}

int PendingInputEvents(SysHandle input) {
  // A look at the queue first: some consoles (Wine's over a terminal) take
  // new input from their terminal only when the queue is read or peeked, not
  // when it is counted. On Windows the look changes nothing. An empty queue
  // needs no count: one call per look while a copy runs.
  INPUT_RECORD record{};
  DWORD peeked = 0;
  if (PeekConsoleInputW(ToHandle(input), &record, 1, &peeked) && peeked == 0) return 0;
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(ToHandle(input), &count)) return -1;
  return static_cast<int>(std::min<DWORD>(count, 0x7FFFFFFF));
}

bool ReadInputEvent(SysHandle input, InputEvent& event) {
  INPUT_RECORD record{};
  DWORD count = 0;
  if (!ReadConsoleInputW(ToHandle(input), &record, 1, &count) || count != 1) return false;
  event = InputEvent();
  event.event_type = record.EventType;
  if (record.EventType == KEY_EVENT) {
    event.key_down = record.Event.KeyEvent.bKeyDown != FALSE;
    event.virtual_key = record.Event.KeyEvent.wVirtualKeyCode;
    event.character = static_cast<char16_t>(record.Event.KeyEvent.uChar.UnicodeChar);
    // The Escape key produces the character 27; consoles that report the key
    // alone (Wine's terminal console) get it filled in.
    if (event.virtual_key == VK_ESCAPE && event.character == 0) event.character = 27;
  }
  return true;
}

bool LinesEndWithLf() { return false; }

bool IsTerminal(SysHandle handle) {
  DWORD mode = 0;
  return GetConsoleMode(ToHandle(handle), &mode) != 0;
}

bool SameDestination(SysHandle a, SysHandle b) {
  // Every console handle of the process leads to its one console window.
  if (IsTerminal(a) && IsTerminal(b)) return true;
  if (ToHandle(a) == ToHandle(b)) return true;
  // The file's identity: its volume and its 128-bit id, for files and pipes
  // alike; the older query where that one is not answered.
  FILE_ID_INFO first_id{};
  FILE_ID_INFO second_id{};
  if (GetFileInformationByHandleEx(ToHandle(a), FileIdInfo, &first_id, sizeof first_id) &&
      GetFileInformationByHandleEx(ToHandle(b), FileIdInfo, &second_id, sizeof second_id)) {
    return first_id.VolumeSerialNumber == second_id.VolumeSerialNumber &&
           std::memcmp(&first_id.FileId, &second_id.FileId, sizeof first_id.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!GetFileInformationByHandle(ToHandle(a), &first) || !GetFileInformationByHandle(ToHandle(b), &second)) {
    return false;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

HandleKind KindOfHandle(SysHandle handle) {
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(ToHandle(handle));
  if (type == FILE_TYPE_CHAR) return HandleKind::kCharDevice;
  if (type == FILE_TYPE_PIPE) return HandleKind::kPipe;
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return HandleKind::kUnknown;
  return HandleKind::kOther;
}

uint32_t WriteHandle(SysHandle handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x40000000));
    DWORD written = 0;
    if (!WriteFile(ToHandle(handle), data, chunk, &written, nullptr)) return GetLastError();
    // A write that takes nothing would loop for ever.
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return kErrSuccess;
}

long ReadHandle(SysHandle handle, char* buffer, size_t size, uint32_t& error) {
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x40000000));
  DWORD done = 0;
  error = kErrSuccess;
  if (!ReadFile(ToHandle(handle), buffer, chunk, &done, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) return 0;
    error = code;
    return -1;
  }
  return static_cast<long>(done);
}

// The console's own line mode serves ReadFile; nothing to switch.
void BeginLineInput(SysHandle /*input*/) {}
void EndLineInput(SysHandle /*input*/) {}

uint32_t ConsoleOutputCodePage() { return GetConsoleOutputCP(); }
uint32_t ConsoleInputCodePage() { return GetConsoleCP(); }
uint32_t AnsiCodePage() { return GetACP(); }
uint32_t StreamCodePage() { return kUtf8CodePage; }

namespace {

// The conversions refuse an unknown code page; the ANSI code page stands in.
UINT UsableCodePage(uint32_t code_page) {
  CPINFO info;
  return GetCPInfo(code_page, &info) ? code_page : CP_ACP;
}

}  // namespace

std::string EncodeText(TextView text, uint32_t code_page) {
  if (text.empty()) return std::string();
  UINT cp = UsableCodePage(code_page);
  const wchar_t* source = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(cp, 0, source, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  size = WideCharToMultiByte(cp, 0, source, length, bytes.data(), size, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(std::max(size, 0)));
  return bytes;
}

Text DecodeText(std::string_view bytes, uint32_t code_page) {
  if (bytes.empty()) return Text();
  UINT cp = UsableCodePage(code_page);
  int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(cp, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return Text();
  Text text(static_cast<size_t>(size), u'\0');
  size = MultiByteToWideChar(cp, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
  text.resize(static_cast<size_t>(std::max(size, 0)));
  return text;
}

int CharacterLength(uint32_t code_page, unsigned char lead_byte) {
  if (code_page == kUtf8CodePage) return std::max(Utf8SequenceLength(lead_byte), 1);
  return IsDBCSLeadByteEx(code_page, lead_byte) ? 2 : 1;
}

}  // namespace quenda::platform
