// Console services over a POSIX terminal: key events from the bytes of
// standard input, the window size from the terminal, a cursor that the layer
// keeps track of from what it writes, and the locale's codeset for the
// channels.
#include "platform/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/terminal.h"

namespace quenda::platform {

namespace posix {
namespace {

// Terminal settings found at start-up, restored at every end.
struct termios g_saved_settings;
volatile sig_atomic_t g_settings_saved = 0;
bool g_key_mode = false;

// Codeset of the channels: UTF-8 (also for the plain ASCII of the C locale)
// or another codeset converted through iconv.
constexpr uint32_t kLocaleCodePage = 1;
std::string g_codeset = "UTF-8";
bool g_codeset_is_utf8 = true;

// Bytes read from the terminal and not yet decoded, and decoded events not
// yet taken.
std::vector<unsigned char> g_pending_bytes;
std::deque<InputEvent> g_events;
bool g_input_ended = false;

// Where the layer believes the cursor stands: column 0-based, row counted
// from the start of the program (only differences of rows are used).
struct CursorTrack {
  int column = 0;
  int row = 0;
  bool pending_wrap = false;
} g_cursor;

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// Whether standard output is a terminal, asked once: every write to it
// moves the tracked cursor.
bool OutputIsTerminal() {
  static const bool terminal = IsTerminal(STDOUT_FILENO);
  return terminal;
}

void ApplyKeyMode() {
  if (!g_settings_saved) return;
  struct termios raw = g_saved_settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_lflag |= ISIG;
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_key_mode = true;
}

// Reads what the terminal has ready, waiting up to timeout_ms (-1: without
// end). False at the end of the input or on a read error.
bool FillBytes(int timeout_ms) {
  struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = poll(&pfd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready == 0;
  unsigned char buffer[256];
  ssize_t n;
  do {
    n = read(STDIN_FILENO, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0 && errno == EAGAIN) return true;
    g_input_ended = true;
    return false;
  }
  g_pending_bytes.insert(g_pending_bytes.end(), buffer, buffer + n);
  return true;
}

// Decodes the pending bytes into events. An unfinished sequence at the end
// waits a moment for the rest of its bytes, which a terminal sends at once;
// what has not come by then is decoded as it stands (a lone ESC is Escape).
void DecodePending() {
  size_t used = 0;
  std::vector<InputEvent> decoded;
  while (used < g_pending_bytes.size()) {
    size_t n = posix::DecodeKey(g_pending_bytes.data() + used, g_pending_bytes.size() - used,
                                /*at_end=*/false, decoded);
    if (n == 0) {
      const size_t before = g_pending_bytes.size();
      FillBytes(30);
      if (g_pending_bytes.size() == before) {
        n = posix::DecodeKey(g_pending_bytes.data() + used, g_pending_bytes.size() - used,
                             /*at_end=*/true, decoded);
      } else {
        continue;
      }
    }
    used += n;
  }
  g_pending_bytes.erase(g_pending_bytes.begin(), g_pending_bytes.begin() + static_cast<long>(used));
  g_events.insert(g_events.end(), decoded.begin(), decoded.end());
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

// Follows the cursor through bytes written to the terminal.
void TrackOutput(const char* data, size_t size) {
  const int columns = TerminalColumns();
  std::mbstate_t state{};
  size_t i = 0;
  while (i < size) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    if (b == '\r') {
      g_cursor.column = 0, g_cursor.pending_wrap = false, ++i;
      continue;
    }
    if (b == '\n') {
      ++g_cursor.row, g_cursor.pending_wrap = false, ++i;
      continue;
    }
    if (b == '\b') {
      if (g_cursor.pending_wrap) {
        g_cursor.pending_wrap = false;
      } else if (g_cursor.column > 0) {
        --g_cursor.column;
      }
      ++i;
      continue;
    }
    if (b == '\t') {
      g_cursor.column = std::min(columns - 1, (g_cursor.column / 8 + 1) * 8), ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      ++i;
      continue;
    }
    int width = 1;
    size_t length = 1;
    if (b >= 0x80 && g_codeset_is_utf8) {
      wchar_t wc = 0;
      const size_t r = std::mbrtowc(&wc, data + i, size - i, &state);
      if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
        state = std::mbstate_t{};
      } else {
        length = r;
        const int w = wcwidth(wc);
        width = w < 0 ? 1 : w;
      }
    }
    i += length;
    if (width == 0) continue;
    if (g_cursor.pending_wrap) {
      g_cursor.column = 0, ++g_cursor.row, g_cursor.pending_wrap = false;
    }
    g_cursor.column += width;
    if (g_cursor.column >= columns) {
      g_cursor.column = columns - 1;
      g_cursor.pending_wrap = true;
    }
  }
}

// Converts bytes from one codeset into another; what the target cannot
// hold, or what is no character of the source, becomes one "?". Answers
// false when there is no converter for the pair.
bool ConvertCodeset(std::string_view bytes, const char* to, const char* from, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const bool from_utf8 = std::strcmp(from, "UTF-8") == 0;
  std::string in(bytes);
  out.assign(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    *out_ptr++ = '?';
    --out_left;
    // One "?" for the whole character: a UTF-8 source skips its
    // continuation bytes too.
    size_t skip = 1;
    while (from_utf8 && skip < in_left && (static_cast<unsigned char>(in_ptr[skip]) & 0xC0) == 0x80) ++skip;
    in_ptr += skip;
    in_left -= skip;
  }
  out.resize(out.size() - out_left);
  iconv_close(cd);
  return true;
}

}  // namespace

void InitCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  std::string name = codeset != nullptr ? codeset : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" ||
      name == "UTF-8" || name == "utf8") {
    g_codeset = "UTF-8";
    g_codeset_is_utf8 = true;
  } else {
    g_codeset = name;
    g_codeset_is_utf8 = false;
  }
}

void InitTerminal() {
  if (!IsTerminal(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &g_saved_settings) != 0) return;
  g_settings_saved = 1;
  ApplyKeyMode();
}

void RestoreTerminal() {
  if (g_settings_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
}

void ResumeTerminal() {
  if (g_key_mode) ApplyKeyMode();
}

void NoteWindowResized() { g_window_resized = 1; }

std::string EncodeWithCodeset(TextView text, const char* codeset) {
  // The text goes to UTF-8 first; what is no character (escaped bytes of a
  // file name) is shown as "?".
  Text shown(text);
  for (char16_t& c : shown) {
    if (IsEscapedByte(c)) c = u'?';
  }
  std::string utf8 = TextToUtf8(shown);
  std::string converted;
  if (std::strcmp(codeset, "UTF-8") == 0 || !ConvertCodeset(utf8, codeset, "UTF-8", converted)) return utf8;
  return converted;
}

Text DecodeWithCodeset(std::string_view bytes, const char* codeset) {
  std::string utf8;
  if (std::strcmp(codeset, "UTF-8") == 0 || !ConvertCodeset(bytes, "UTF-8", codeset, utf8)) {
    return Utf8ToText(bytes);
  }
  return Utf8ToText(utf8);
}

}  // namespace posix

SysHandle StdInputHandle() { return STDIN_FILENO; }
SysHandle StdOutputHandle() { return STDOUT_FILENO; }

bool GetScreenBufferInfo(SysHandle output, ScreenBufferInfo& info) {
  const int fd = static_cast<int>(output);
  if (!posix::IsTerminal(fd)) return false;
  struct winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
  info.max_window_columns = static_cast<int16_t>(std::min<int>(ws.ws_col, SHRT_MAX));
  info.max_window_rows = static_cast<int16_t>(std::min<int>(ws.ws_row, SHRT_MAX));
  info.window_top = 0;
  info.window_bottom = static_cast<int16_t>(info.max_window_rows - 1);
  // After the last column of a row the terminal holds the cursor there until
  // the next character; that character opens the next row, which is where
  // the cursor counts as standing (as a console that wraps at once shows).
  const bool wrapped = posix::g_cursor.pending_wrap;
  info.cursor_x = static_cast<int16_t>(wrapped ? 0 : posix::g_cursor.column);
  info.cursor_y = static_cast<int16_t>(wrapped ? posix::g_cursor.row + 1 : posix::g_cursor.row);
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
  const bool on = (mode & kProcessedMode) != 0;
  if (handle == STDIN_FILENO) {
    settings.c_lflag = on ? (settings.c_lflag | ISIG) : (settings.c_lflag & static_cast<tcflag_t>(~ISIG));
  } else {
    settings.c_oflag = on ? (settings.c_oflag | OPOST) : (settings.c_oflag & static_cast<tcflag_t>(~OPOST));
  }
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool SetCursorPosition(SysHandle output, int16_t x, int16_t y) {
  const int fd = static_cast<int>(output);
  if (!posix::IsTerminal(fd) || x < 0 || y < 0) return false;
  // The terminal is moved by the difference to the tracked position, so the
  // row where the program started need not be known.
  std::string sequence;
  const int rows = y - posix::g_cursor.row;
  if (rows < 0) sequence += "\x1b[" + std::to_string(-rows) + "A";
  // Downwards with line feeds, which scroll at the bottom of the window.
  if (rows > 0) sequence.append(static_cast<size_t>(rows), '\n');
  sequence += "\r";
  if (x > 0) sequence += "\x1b[" + std::to_string(x) + "C";
  if (posix::WriteAll(fd, sequence.data(), sequence.size()) != 0) return false;
  posix::g_cursor.column = x;
  posix::g_cursor.row = y;
  posix::g_cursor.pending_wrap = false;
  return true;
}

bool IsConsoleInput(SysHandle input) {
  return input == STDIN_FILENO && posix::g_settings_saved && !posix::g_input_ended;
}

int PendingInputEvents(SysHandle input) {
  if (!IsConsoleInput(input)) return -1;
  if (posix::g_events.empty()) {
    posix::FillBytes(0);
    posix::DecodePending();
  }
  return static_cast<int>(posix::g_events.size());
}

bool ReadInputEvent(SysHandle input, InputEvent& event) {
  if (input != STDIN_FILENO || !posix::g_settings_saved) return false;
  while (posix::g_events.empty()) {
    if (posix::g_input_ended) return false;
    if (posix::g_pending_bytes.empty() && !posix::FillBytes(-1)) return false;
    posix::DecodePending();
  }
  event = posix::g_events.front();
  posix::g_events.pop_front();
  return true;
}

HandleKind KindOfHandle(SysHandle handle) {
  struct stat st{};
  if (fstat(static_cast<int>(handle), &st) != 0) return HandleKind::kUnknown;
  return S_ISCHR(st.st_mode) ? HandleKind::kCharDevice : HandleKind::kOther;
}

uint32_t WriteHandle(SysHandle handle, const char* data, size_t size) {
  const int fd = static_cast<int>(handle);
  if (fd == STDOUT_FILENO && posix::OutputIsTerminal()) posix::TrackOutput(data, size);
  return posix::WriteAll(fd, data, size);
}

long ReadHandle(SysHandle handle, char* buffer, size_t size, uint32_t& error) {
  const int fd = static_cast<int>(handle);
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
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
  if (input == STDIN_FILENO && posix::g_key_mode) posix::RestoreTerminal();
}

void EndLineInput(SysHandle input) {
  if (input == STDIN_FILENO && posix::g_key_mode) {
    posix::ApplyKeyMode();
    // The terminal echoed the line and its line end.
    posix::g_cursor.column = 0;
    ++posix::g_cursor.row;
    posix::g_cursor.pending_wrap = false;
  }
}

uint32_t ConsoleOutputCodePage() { return posix::g_codeset_is_utf8 ? kUtf8CodePage : posix::kLocaleCodePage; }
uint32_t ConsoleInputCodePage() { return ConsoleOutputCodePage(); }
uint32_t AnsiCodePage() { return ConsoleOutputCodePage(); }

std::string EncodeText(TextView text, uint32_t code_page) {
  return posix::EncodeWithCodeset(text, code_page == kUtf8CodePage ? "UTF-8" : posix::g_codeset.c_str());
}

Text DecodeText(std::string_view bytes, uint32_t code_page) {
  return posix::DecodeWithCodeset(bytes, code_page == kUtf8CodePage ? "UTF-8" : posix::g_codeset.c_str());
}

int CharacterLength(uint32_t code_page, unsigned char lead_byte) {
  if (code_page != kUtf8CodePage) return 1;
  if (lead_byte >= 0xC2 && lead_byte <= 0xDF) return 2;
  if (lead_byte >= 0xE0 && lead_byte <= 0xEF) return 3;
  if (lead_byte >= 0xF0 && lead_byte <= 0xF4) return 4;
  return 1;
}

}  // namespace quenda::platform
