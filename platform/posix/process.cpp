#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/posix/codeset.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/terminal.h"
#include "platform/temp_file_registry.h"

namespace quenda::platform {

namespace posix {
void FillRegionalNames();
}

namespace {

std::vector<Text> g_arguments;
uint32_t g_error_mode = 0;

// The terminal as found, no temporary file left behind, then the end the
// signal asks for.
void OnTerminatingSignal(int signal_number) {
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

}  // namespace

void StartPlatform(int argc, char** argv) {
  // The user's locale decides the channels' codeset and the regional names;
  // number formatting and everything else stay as in the C locale.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  posix::InitCodeset();
  posix::FillRegionalNames();

  g_arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    g_arguments.push_back(Utf8ToText(argv[i]));
  }

  // A closed pipe is a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    InstallHandler(signal_number, OnTerminatingSignal);
  }
  for (int signal_number : kStopSignals) HandleStopUnlessIgnored(signal_number);
  InstallHandler(SIGCONT, OnContinueSignal);
  InstallHandler(SIGWINCH, OnWindowResized);
  std::atexit(posix::RestoreTerminal);
  posix::InitTerminal();
}

std::optional<Text> RawCommandLine() { return std::nullopt; }

std::vector<Text> ArgumentVector() { return g_arguments; }

Text ModuleFileName() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return u"quenda";
  buffer.resize(static_cast<size_t>(n));
  return posix::FromSystemPath(buffer);
}

uint32_t SwapErrorMode(uint32_t mode) {
  // There is no critical-error dialog to suppress; the mode is only kept.
  const uint32_t previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}

void WriteStandardError(TextView line) {
  std::string bytes = TextToUtf8(line);
  bytes.push_back('\n');
  posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

std::thread StartWorkerThread(std::function<void()> body) {
  // The new thread inherits the signal mask of its creator: block the
  // process's signals for the start, then put the mask back.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
    sigaddset(&blocked, signal_number);
  }
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace quenda::platform
