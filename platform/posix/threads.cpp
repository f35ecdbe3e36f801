// Worker threads on POSIX systems: the signals meant for the process stay
// with the main thread, and the workers run a little behind it.
#include "platform/threads.h"

#include "platform/posix/cpu_quota.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quenda::platform {

namespace {

// How far a worker stands behind the main thread (a nice value more). The
// main thread places every copy in walk order: where the workers take the
// processor from it, every copy behind waits. Waiting workers (a share, a
// slow disk) lose nothing by it. Linux sets it per thread; a system that
// refuses leaves the thread as it is.
constexpr int kWorkerNiceStep = 5;

void StandBehind() {
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, thread);
  if (now == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, thread, now + kWorkerNiceStep);
}

}  // namespace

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
  std::thread thread([body = std::move(body)] {
    StandBehind();
    body();
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

size_t UsableProcessors() {
  size_t count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine with more processors than the set holds answers EINVAL: its
  // own count stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<size_t>(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  const size_t quota = posix::CpuQuotaProcessors();
  if (quota != 0 && quota < count) count = quota;
  return count < 1 ? 1 : count;
}

}  // namespace quenda::platform
