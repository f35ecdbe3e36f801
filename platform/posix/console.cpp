// Console services over a POSIX terminal: key events and lines from one
// queue of the bytes standard input sends, the window size from the
// terminal, and a cursor that the layer follows within the line it writes.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include "platform/end_request.h"
#include "platform/errors.h"
#include "platform/posix/codeset.h"
#include "platform/posix/input_queue.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/screen_line.h"
#include "platform/posix/terminal.h"

namespace quenda::platform {

namespace posix {
namespace {

// Whether standard output is a terminal, asked once: every write to it
// moves the cursor in the line being written.
bool OutputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

// The terminal's width, asked again only after the window changed size.
volatile sig_atomic_t g_window_resized = 1;

int TerminalColumns() {
  static int columns = 80;
  if (g_window_resized) {
    g_window_resized = 0;
    struct winsize ws{};
    columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  }
  return columns;
}

ScreenLine& Line() {
  static ScreenLine line(CodesetIsUtf8());
  return line;
}

// After a stop by the terminal the shell has written its lines: the line
// the program was writing (a prompt, its answer field) is shown again
// before anything else goes to the terminal or the program waits.
void ShowLineAgainAfterStop() {
  if (!TakeContinuedAfterStop() || !OutputIsTerminal() || Line().Bytes().empty()) return;
  const std::string again = "\r" + Line().Bytes();
  WriteAll(STDOUT_FILENO, again.data(), again.size());
}

uint32_t WriteToTerminal(const char* data, size_t size) {
  ShowLineAgainAfterStop();
  Line().Written(std::string_view(data, size), TerminalColumns());
  return WriteAll(STDOUT_FILENO, data, size);
}

// The terminal's input has ended (hang-up, or a program in the background
// that cannot be stopped): no key can come any more.
bool g_input_ended = false;

// Waits up to timeout_ms (-1: without end) until the terminal has input.
// The wait ends early, answering false, when the program was continued
// after a stop or a signal came.
bool WaitForInput(int timeout_ms) {
  struct pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ContinueWakeFd(), POLLIN, 0}};
  const int ready = poll(watched, watched[1].fd >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && watched[1].revents != 0) {
    char woken[64];
    while (read(watched[1].fd, woken, sizeof woken) > 0) {
    }
  }
  return ready > 0 && watched[0].revents != 0;
}

// Reads what the terminal sends, for the input queue: waits up to
// timeout_ms, without end for -1. Keys typed while the program is in the
// background belong to the foreground job: they are not read then, and a
// wait without end stops the program until it is in the foreground again,
// as the terminal stops any job that reads in the background.
bool ReadTerminal(std::string& bytes, int timeout_ms) {
  for (;;) {
    // The run is to end (Ctrl+C): a wait for a key ends as at the end of
    // the input.
    if (timeout_ms < 0 && EndRequested()) return false;
    const bool foreground = HoldTerminal();
    if (timeout_ms < 0) ShowLineAgainAfterStop();
    if (!foreground) {
      if (timeout_ms >= 0) return true;
      const size_t before = bytes.size();
      if (!ReadInBackground(bytes)) break;
      if (bytes.size() > before) return true;
      continue;
    }
    if (!WaitForInput(timeout_ms)) {
      if (timeout_ms < 0) continue;  // continued or a signal: look again
      return true;
    }
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (timeout_ms < 0) continue;
      return true;
    }
    break;
  }
  g_input_ended = true;
  return false;
}

InputQueue& Queue() {
  static InputQueue queue(ReadTerminal);
  return queue;
}

// The typed-ahead part of the line being read, not yet handed out.
std::string g_line_part;

// Echoes a part of a line typed ahead in key mode, as the terminal would
// have echoed it: on the terminal the output goes to, else on the one typed
// at. Control characters show as "?".
void EchoTypedAhead(const std::string& part) {
  const bool ended = !part.empty() && part.back() == '\n';
  std::string shown = part.substr(0, ended ? part.size() - 1 : part.size());
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (ended) shown += "\r\n";
  if (OutputIsTerminal()) {
    WriteToTerminal(shown.data(), shown.size());
  } else {
    WriteAll(STDIN_FILENO, shown.data(), shown.size());
  }
}

// A line from the terminal: first what was typed ahead for it, then the rest
// with the terminal's own line editing.
long ReadTerminalLine(char* buffer, size_t size, uint32_t& error) {
  if (g_line_part.empty()) {
    g_line_part = Queue().TakeLine(LineInputRules(CodesetIsUtf8()));
    if (!g_line_part.empty() && EchoesLines()) EchoTypedAhead(g_line_part);
  }
  for (;;) {
    if (!g_line_part.empty()) {
      const size_t n = std::min(size, g_line_part.size());
      g_line_part.copy(buffer, n);
      g_line_part.erase(0, n);
      return static_cast<long>(n);
    }
    const bool foreground = HoldTerminal();
    ShowLineAgainAfterStop();
    if (!foreground) {
      // What a read in the background gets the terminal has already taken
      // into a line and echoed.
      if (ReadInBackground(g_line_part)) continue;
      g_input_ended = true;
      return 0;
    }
    // In line mode the terminal has input once a whole line is there.
    if (EndRequested()) return 0;
    if (!WaitForInput(-1)) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n > 0) {
      // The terminal has echoed the line and its end.
      if (buffer[n - 1] == '\n' && OutputIsTerminal()) Line().Ended();
      return static_cast<long>(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EIO) {
      g_input_ended = true;
      return 0;
    }
    error = MapErrno(errno);
    return -1;
  }
}

}  // namespace

void NoteWindowResized() { g_window_resized = 1; }

}  // namespace posix

SysHandle StdInputHandle() { return STDIN_FILENO; }
SysHandle StdOutputHandle() { return STDOUT_FILENO; }
SysHandle StdErrorHandle() { return STDERR_FILENO; }

uint32_t WriteConsoleDevice(TextView text) {
  // Opened once and kept: a question may mirror many small writes.
  static const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kErrInvalidHandle;
  const std::string bytes = EncodeText(text, ConsoleOutputCodePage());
  return posix::WriteAll(fd, bytes.data(), bytes.size());
}

// A terminal takes bytes in the locale's codeset: no handle takes UTF-16.
bool IsWideConsole(SysHandle /*handle*/) { return false; }

uint32_t WriteConsoleText(SysHandle /*handle*/, TextView /*text*/) { return kErrInvalidHandle; }

long ReadConsoleText(SysHandle /*handle*/, char16_t* /*buffer*/, size_t /*size*/, uint32_t& error) {
  error = kErrInvalidHandle;
  return -1;
}

bool GetScreenBufferInfo(SysHandle output, ScreenBufferInfo& info) {
  const int fd = static_cast<int>(output);
  if (isatty(fd) != 1) return false;
  struct winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
  info.max_window_columns = static_cast<int16_t>(std::min<int>(ws.ws_col, SHRT_MAX));
  info.line_width = info.max_window_columns;
  info.max_window_rows = static_cast<int16_t>(std::min<int>(ws.ws_row, SHRT_MAX));
  info.window_top = 0;
  info.window_bottom = static_cast<int16_t>(info.max_window_rows - 1);
  // The terminal tells no position: the cursor is where the layer has
  // followed it, the cell of the line it writes, on row 0.
  info.cursor_x = static_cast<int16_t>(std::min<long long>(posix::Line().Cell(), SHRT_MAX));
  info.cursor_y = 0;
  return true;
}

bool GetConsoleModeBits(SysHandle handle, uint32_t& mode) {
  struct termios settings{};
  if (tcgetattr(static_cast<int>(handle), &settings) != 0) return false;
  const bool processed = handle == STDIN_FILENO ? (settings.c_lflag & ISIG) != 0
                                                : (settings.c_oflag & OPOST) != 0;
  mode = processed ? kProcessedMode : 0;
  return true;
}

bool SetConsoleModeBits(SysHandle handle, uint32_t mode) {
  const int fd = static_cast<int>(handle);
  struct termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  const struct termios found = settings;
  const bool on = (mode & kProcessedMode) != 0;
  if (handle == STDIN_FILENO) {
    settings.c_lflag = on ? (settings.c_lflag | ISIG) : (settings.c_lflag & static_cast<tcflag_t>(~ISIG));
  } else {
    settings.c_oflag = on ? (settings.c_oflag | OPOST) : (settings.c_oflag & static_cast<tcflag_t>(~OPOST));
  }
  if (settings.c_lflag == found.c_lflag && settings.c_oflag == found.c_oflag) return true;
  // Only the foreground may change a terminal: the change would stop a
  // program in the background. A pager reading the output sets the modes
  // of the terminal it shares with the program.
  if (!posix::InForegroundOf(fd) || posix::LeavesModes()) return false;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool SetCursorPosition(SysHandle output, int16_t x, int16_t y) {
  // Positions are cells of the line being written, on row 0 (see
  // GetScreenBufferInfo); the move goes there from where the cursor is.
  if (output != STDOUT_FILENO || !posix::OutputIsTerminal() || x < 0 || y != 0) return false;
  posix::ShowLineAgainAfterStop();
  const std::string moves = posix::Line().MoveTo(x, posix::TerminalColumns());
  return posix::WriteAll(STDOUT_FILENO, moves.data(), moves.size()) == 0;
}

bool IsConsoleInput(SysHandle input) {
  return input == STDIN_FILENO && posix::InputIsTerminal() && !posix::g_input_ended;
}

int PendingInputEvents(SysHandle input) {
  if (!IsConsoleInput(input)) return -1;
  // Between questions the keys belong to the reader of the pipe (a pager).
  if (posix::LeavesModes()) return 0;
  return static_cast<int>(std::min<size_t>(posix::Queue().Pending(), INT_MAX));
}

bool ReadInputEvent(SysHandle input, InputEvent& event) {
  return IsConsoleInput(input) && posix::Queue().Next(event);
}

bool LinesEndWithLf() { return true; }

bool SameDestination(SysHandle a, SysHandle b) {
  struct stat first{};
  struct stat second{};
  if (fstat(static_cast<int>(a), &first) != 0 || fstat(static_cast<int>(b), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

bool IsTerminal(SysHandle handle) { return isatty(static_cast<int>(handle)) == 1; }

HandleKind KindOfHandle(SysHandle handle) {
  struct stat st{};
  if (fstat(static_cast<int>(handle), &st) != 0) return HandleKind::kUnknown;
  if (S_ISCHR(st.st_mode)) return HandleKind::kCharDevice;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? HandleKind::kPipe : HandleKind::kOther;
}

uint32_t WriteHandle(SysHandle handle, const char* data, size_t size) {
  const int fd = static_cast<int>(handle);
  if (fd == STDOUT_FILENO && posix::OutputIsTerminal()) return posix::WriteToTerminal(data, size);
  return posix::WriteAll(fd, data, size);
}

long ReadHandle(SysHandle handle, char* buffer, size_t size, uint32_t& error) {
  const int fd = static_cast<int>(handle);
  if (fd == STDIN_FILENO && posix::InputIsTerminal()) return posix::ReadTerminalLine(buffer, size, error);
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) {
      if (EndRequested()) return 0;  // the run is to end: as at the end of the input
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) return 0;
    if (errno == EAGAIN) {
      struct pollfd pfd = {fd, POLLIN, 0};
      poll(&pfd, 1, -1);
      continue;
    }
    error = posix::MapErrno(errno);
    return -1;
  }
}

void BeginLineInput(SysHandle input) {
  if (input != STDIN_FILENO || !posix::InputIsTerminal()) return;
  // What was typed ahead while the terminal was in key mode is taken into
  // the queue before the terminal goes to line mode: the line begins with it.
  if (posix::InKeyMode()) posix::Queue().TakeIn();
  posix::UseInputMode(posix::InputMode::kLine);
}

void EndLineInput(SysHandle input) {
  if (input != STDIN_FILENO || !posix::InputIsTerminal()) return;
  posix::UseInputMode(posix::InputMode::kKeys);
}

}  // namespace quenda::platform
