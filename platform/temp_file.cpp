// The temporary file beside a copy's target, the same on every platform:
// a new name from the name generator, created only if nothing of that name
// exists yet.
#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace quenda::platform {

uint32_t CreateTempFile(TextView folder, FileStream& stream, Text& temp_path) {
  // The name goes right after a folder part that ends with "\" or a drive
  // ("c:"); any other folder gets its "\" first.
  Text prefix(folder);
  if (!prefix.empty() && prefix.back() != u'\\' && !IsDriveColon(prefix, prefix.size() - 1)) prefix += u'\\';
  constexpr int kAttempts = 100;
  uint32_t result = kErrFileExists;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp_path = prefix + NextTempFileName();
    result = stream.CreateNew(temp_path);
    // Only a name that exists already (another process's) is worth a new try.
    if (result != kErrFileExists && result != kErrAlreadyExists) break;
  }
  if (result != kErrSuccess) temp_path.clear();
  return result;
}

}  // namespace quenda::platform
