// What the registry of temporary files needs of a POSIX system: paths as
// bytes made ahead, their removal inside a signal handler, and the signals
// held off while a file is being made.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/posix/posix_util.h"
#include "platform/temp_file_registry.h"

namespace quenda::platform {

struct NativePath {
  std::string bytes;
};

NativePath* NewNativePath(TextView path) { return new NativePath{posix::ToSystemPath(path)}; }

void DeleteNativePath(NativePath* path) { delete path; }

bool RemoveNativePath(const NativePath& path) { return unlink(path.bytes.c_str()) == 0 || errno == ENOENT; }

void PauseForCreation() { sched_yield(); }

EndSignalsHeld::EndSignalsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof saved_mask_, "room for the saved signal mask");
  // A copy worker holds them for its whole life: no system call per file.
  if (posix::g_thread_holds_end_signals) return;
  changed_ = true;
  // The signals that end the process and are meant for all of it; the
  // copying threads hold them anyway.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal_number);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &ending, &saved);
  std::memcpy(saved_mask_, &saved, sizeof saved);
}

EndSignalsHeld::~EndSignalsHeld() {
  if (!changed_) return;
  sigset_t saved;
  std::memcpy(&saved, saved_mask_, sizeof saved);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace quenda::platform
