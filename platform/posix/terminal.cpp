#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quenda::platform::posix {

namespace {

bool g_input_terminal = false;

// Standard output goes into a pipe: its reader (a pager) shares the terminal
// and sets its modes itself. The program then never changes them: whatever
// it set would be saved by the pager and given back when the pager ends, or
// restored under the pager's feet. Keys are read as the terminal delivers
// them, and only for a question.
bool g_leave_modes = false;

// The key mode as set by the program: at its end the program restores what
// it found only where the terminal still has these settings. Another program
// that changed them meanwhile has them as it wants them.
struct termios g_applied;

// The settings found on the terminal when the program took it for keys:
// they serve a line and go back whenever the program gives the terminal
// up. Written before g_key_mode is set, read by the signal handlers.
struct termios g_found;
bool g_found_saved = false;
volatile sig_atomic_t g_key_mode = 0;

InputMode g_needed = InputMode::kKeys;

// Once found in the foreground, the program stays there until it is stopped
// and continued; in the background it looks again each time, since "fg"
// brings a running job to the foreground without a signal.
bool g_foreground = false;
// After a continue the terminal's settings are unknown (the shell sets its
// own while the program is stopped): the needed mode is set again.
bool g_mode_unknown = false;
bool g_continued_after_stop = false;

volatile sig_atomic_t g_stopped = 0;
volatile sig_atomic_t g_continued = 0;

// The wake-up pipe for waits: the continue handler writes a byte into it.
int g_wake[2] = {-1, -1};

// Takes note of a continue the signal handler reported.
void CatchUp() {
  if (!g_continued) return;
  g_continued = 0;
  g_foreground = false;
  g_mode_unknown = true;
  if (g_stopped) {
    g_stopped = 0;
    g_continued_after_stop = true;
  }
}

bool InForeground() {
  CatchUp();
  if (!g_foreground) g_foreground = InForegroundOf(STDIN_FILENO);
  return g_foreground;
}

void ApplyKeyMode() {
  struct termios keys = g_found;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  keys.c_lflag |= ISIG;
  keys.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // Set first: a signal that comes in between restores what was found.
  g_applied = keys;
  g_key_mode = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
    g_key_mode = 0;
    return;
  }
  // The terminal may take some settings otherwise than asked: what it has
  // now is what the program set.
  tcgetattr(STDIN_FILENO, &g_applied);
}

// Whether the terminal still has the settings the program set. Async-signal-safe.
bool StillAsApplied() {
  struct termios now{};
  if (tcgetattr(STDIN_FILENO, &now) != 0) return false;
  return now.c_iflag == g_applied.c_iflag && now.c_oflag == g_applied.c_oflag &&
         now.c_cflag == g_applied.c_cflag && now.c_lflag == g_applied.c_lflag &&
         now.c_cc[VMIN] == g_applied.c_cc[VMIN] && now.c_cc[VTIME] == g_applied.c_cc[VTIME];
}

// The settings found back, when the program has the terminal in key mode
// and may change it. Async-signal-safe.
void GiveBack(bool discard_input) {
  if (!g_key_mode || !InForegroundOf(STDIN_FILENO)) return;
  if (StillAsApplied()) {
    if (discard_input) tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
  }
  g_key_mode = 0;
}

// The settings that serve a line: those found, or the terminal's own when
// the program has not taken it yet.
bool LineSettings(struct termios& settings) {
  if (g_found_saved) {
    settings = g_found;
    return true;
  }
  return tcgetattr(STDIN_FILENO, &settings) == 0;
}

}  // namespace

void InitTerminal() {
  g_input_terminal = isatty(STDIN_FILENO) == 1;
  struct stat output{};
  g_leave_modes = fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
  if (g_input_terminal && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  HoldTerminal();
}

bool InputIsTerminal() { return g_input_terminal; }

bool LeavesModes() { return g_leave_modes; }

bool InForegroundOf(int fd) {
  const pid_t owner = tcgetpgrp(fd);
  return owner == -1 || owner == getpgrp();
}

bool UseInputMode(InputMode mode) {
  g_needed = mode;
  return HoldTerminal();
}

bool HoldTerminal() {
  if (!g_input_terminal || !InForeground()) return false;
  if (g_leave_modes) return true;
  if (g_needed == InputMode::kKeys) {
    if (!g_key_mode) {
      // What the terminal has now is what the user works with.
      if (tcgetattr(STDIN_FILENO, &g_found) != 0) return false;
      g_found_saved = true;
      ApplyKeyMode();
    } else if (g_mode_unknown) {
      ApplyKeyMode();
    }
  } else if (g_found_saved && (g_key_mode || g_mode_unknown)) {
    if (!g_key_mode || StillAsApplied()) tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
    g_key_mode = 0;
  }
  g_mode_unknown = false;
  return true;
}

bool InKeyMode() { return g_key_mode != 0; }

LineRules LineInputRules(bool utf8) {
  LineRules rules;
  rules.utf8 = utf8;
  struct termios settings{};
  if (!LineSettings(settings)) return rules;
  rules.ignore_cr = (settings.c_iflag & IGNCR) != 0;
  rules.cr_ends_line = (settings.c_iflag & ICRNL) != 0;
  rules.erase = settings.c_cc[VERASE] == _POSIX_VDISABLE ? -1 : settings.c_cc[VERASE];
  return rules;
}

bool EchoesLines() {
  struct termios settings{};
  return LineSettings(settings) && (settings.c_lflag & ECHO) != 0;
}

bool TakeContinuedAfterStop() {
  CatchUp();
  const bool continued = g_continued_after_stop;
  g_continued_after_stop = false;
  return continued;
}

int ContinueWakeFd() { return g_wake[0]; }

bool ReadInBackground(std::string& bytes) {
  // A descriptor of its own for the terminal, that never waits: the read
  // after the continue must not hang in a mode the program did not choose.
  static const int terminal = [] {
    const char* name = ttyname(STDIN_FILENO);
    return name != nullptr ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
  }();
  char buffer[256];
  const ssize_t n = read(terminal >= 0 ? terminal : STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

void RestoreTerminal() {
  RestoreTitle();
  GiveBack(/*discard_input=*/true);
}

void YieldTerminal() { GiveBack(/*discard_input=*/false); }

void NoteStopped() { g_stopped = 1; }

void NoteContinued() {
  g_continued = 1;
  if (g_wake[1] >= 0) {
    const ssize_t written = write(g_wake[1], "c", 1);
    static_cast<void>(written);  // a full pipe wakes the wait all the same
  }
}

}  // namespace quenda::platform::posix
