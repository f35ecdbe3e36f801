#include "platform/files.h"

namespace quenda::platform {

// Every name is an ordinary file name on POSIX.
bool IsDeviceName(TextView) { return false; }

}  // namespace quenda::platform
