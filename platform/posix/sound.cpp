#include "platform/sound.h"

#include <fcntl.h>
#include <unistd.h>

namespace quenda::platform {

namespace {

// The bell goes to the controlling terminal, never into standard output,
// which may be a file the user keeps.
void RingBell() {
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t written = write(fd, "\a", 1);
  (void)written;
  close(fd);
}

}  // namespace

void AlertBeep() { RingBell(); }
void PlayQuestionSound() { RingBell(); }

}  // namespace quenda::platform
