// Worker threads on POSIX systems: the signals meant for the process stay
// with the main thread.
#include "platform/threads.h"

#include <pthread.h>

#include <csignal>

namespace quenda::platform {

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
