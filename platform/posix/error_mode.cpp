// The process error mode on POSIX systems: there is no critical-error
// dialog to suppress; the mode is only kept.
#include "platform/error_mode.h"

namespace quenda::platform {

namespace {

uint32_t g_error_mode = 0;

}  // namespace

uint32_t SwapErrorMode(uint32_t mode) {
  const uint32_t previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}

}  // namespace quenda::platform
