// The temporary file beside a copy's target, the same on every platform:
// a new name from the name generator, created only if nothing of that name
// exists yet.
#include "platform/temp_file.h"

#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/process.h"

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

uint32_t TempFile::Create(TextView folder, FileStream& stream) {
  Discard();
  Text path;
  const uint32_t error = CreateTempFile(folder, stream, path);
  if (error != 0) return error;
  path_ = std::move(path);
  token_ = RegisterTempFile(path_);
  return 0;
}

uint32_t TempFile::KeepNew(TextView target) {
  const uint32_t error = PlaceNew(path_, target);
  if (error == 0) Forget();
  return error;
}

uint32_t TempFile::KeepReplacing(TextView target) {
  const uint32_t error = ReplaceWith(path_, target);
  if (error == 0) Forget();
  return error;
}

void TempFile::Discard() {
  if (path_.empty()) return;
  RemoveFile(path_);
  Forget();
}

void TempFile::Forget() {
  path_.clear();
  ForgetTempFile(token_);
  token_ = -1;
}

}  // namespace quenda::platform
