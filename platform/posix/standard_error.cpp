// Standard error on POSIX systems: UTF-8, whatever the locale.
#include "platform/standard_error.h"

#include <unistd.h>

#include <string>

#include "platform/posix/posix_util.h"

namespace quenda::platform {

void WriteStandardError(TextView line) {
  std::string bytes = TextToUtf8(line);
  bytes.push_back('\n');
  posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace quenda::platform
