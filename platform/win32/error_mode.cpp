// The process error mode on Windows.
#include "platform/error_mode.h"

#include "platform/win32/win32_util.h"

namespace quenda::platform {

uint32_t SwapErrorMode(uint32_t mode) { return SetErrorMode(mode); }

}  // namespace quenda::platform
