// The terminal's title through its escape sequences: the title found is
// pushed onto the terminal's title stack (XTWINOPS 22) and popped back
// (23) at every end, also by a signal (RestoreTitle).
#include "platform/console_title.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/terminal.h"

namespace quenda::platform {

namespace posix {
namespace {

volatile sig_atomic_t g_title_pushed = 0;

}  // namespace

void RestoreTitle() {
  if (!g_title_pushed) return;
  g_title_pushed = 0;
  static const char kPop[] = "\x1b[23;0t";
  const ssize_t written = write(STDOUT_FILENO, kPop, sizeof kPop - 1);
  static_cast<void>(written);  // a terminal gone keeps no title
}

}  // namespace posix

bool BeginConsoleTitles() {
  const char* term = std::getenv("TERM");
  if (isatty(STDOUT_FILENO) != 1 || term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) return false;
  if (!posix::InForegroundOf(STDOUT_FILENO)) return false;
  static const char kPush[] = "\x1b[22;0t";
  if (posix::WriteAll(STDOUT_FILENO, kPush, sizeof kPush - 1) != 0) return false;
  posix::g_title_pushed = 1;
  return true;
}

void ShowConsoleTitle(TextView title) {
  if (!posix::g_title_pushed || !posix::InForegroundOf(STDOUT_FILENO)) return;
  // A control character in the title would end the sequence early.
  Text shown(title);
  for (char16_t& c : shown) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
  }
  const std::string bytes = "\x1b]2;" + EncodeText(shown, ConsoleOutputCodePage()) + "\x07";
  posix::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

void EndConsoleTitles() { posix::RestoreTitle(); }

}  // namespace quenda::platform
