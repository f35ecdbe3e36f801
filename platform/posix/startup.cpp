// The start of the platform layer on POSIX systems: the user's locale, the
// regional names, the arguments, the terminal, the signal handlers that
// restore the terminal and remove the temporary files when the process is
// ended or stopped, and the process's limits, which make a call fail instead
// of ending the process.
#include "platform/startup.h"

#include <sys/resource.h>

#include <clocale>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/end_request.h"
#include "platform/open_file_limit.h"
#include "platform/posix/codeset.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/terminal.h"
#include "platform/temp_file_registry.h"

namespace quenda::platform {

namespace {

// Keeps errno across a signal handler.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  const int saved_;
};

// The terminal as found, no temporary file left behind, then the end the
// signal asks for.
void OnTerminatingSignal(int signal_number) {
  // The code the handler interrupts finds errno as it left it.
  const ErrnoKept errno_kept;
  // Ctrl+C, a request to terminate or the terminal hanging up, the first
  // time during a copy run: the run ends as after Escape, with its summary.
  // A key read waiting is woken by the signal itself.
  const bool orderly = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
  if (orderly && EndRequestsHeard() && !RequestEnd()) return;
  posix::RestoreTerminal();
  RemoveTempFilesAtEnd();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The signals by which the terminal stops the program: Ctrl+Z, and a read
// (or, with "stty tostop", a write) from the background.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The terminal goes back to the shell as found; then the program stops, as
// by default.
void OnStopSignal(int signal_number) {
  const ErrnoKept errno_kept;
  posix::YieldTerminal();
  posix::NoteStopped();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

// A stop signal is handled unless the program was started with it ignored:
// then a read from the background fails instead, as whoever started the
// program wants.
void HandleStopUnlessIgnored(int signal_number) {
  struct sigaction found{};
  if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) return;
  InstallHandler(signal_number, OnStopSignal);
}

void OnContinueSignal(int) {
  // A stop handler reset to the default for its stop takes over again.
  for (int signal_number : kStopSignals) {
    struct sigaction found{};
    if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_DFL) {
      InstallHandler(signal_number, OnStopSignal);
    }
  }
  posix::NoteContinued();
}

void OnWindowResized(int) { posix::NoteWindowResized(); }

// The descriptors the process may hold, as many as the hard limit allows
// (a shell's soft limit is often far below it), noted for the run to keep
// its copies within.
void RaiseOpenFileLimit() {
  struct rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return;
  NoteOpenFileLimit(static_cast<size_t>(limit.rlim_cur));
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  // The user's locale decides the channels' codeset and the regional names;
  // number formatting and everything else stay as in the C locale.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  posix::InitCodeset();
  posix::FillRegionalNames();

  posix::KeepArguments(argc, argv);

  // A closed pipe is a failed write, not the end of the process; so is a
  // write beyond the limit of a file's size ("ulimit -f"), which fails with
  // its own error instead and ends only that file's copy.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  RaiseOpenFileLimit();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    InstallHandler(signal_number, OnTerminatingSignal);
  }
  for (int signal_number : kStopSignals) HandleStopUnlessIgnored(signal_number);
  InstallHandler(SIGCONT, OnContinueSignal);
  InstallHandler(SIGWINCH, OnWindowResized);
  std::atexit(posix::RestoreTerminal);
  posix::InitTerminal();
}

}  // namespace quenda::platform
