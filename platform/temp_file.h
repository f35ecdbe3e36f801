// The temporary file beside a copy's target: made under a fresh name, kept
// under the target's name, or removed, also when the process is ended from
// outside while it exists.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "platform/files.h"

namespace quenda::platform {

class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file ".quenda-<12 hex digits>.tmp" in folder (a folder
  // part: empty, or ending with "\" or a drive), open in stream. 0 or the
  // system error code.
  uint32_t Create(TextView folder, FileStream& stream);
  // Empty when there is none.
  const Text& Path() const { return path_; }
  // Gives the file the name target only where nothing stands there, in one
  // step: 0, kErrAlreadyExists, or the system error code. Once kept, the
  // file is no longer temporary.
  uint32_t KeepNew(TextView target);
  // Puts the file in place of the file at target; same answers.
  uint32_t KeepReplacing(TextView target);
  // Removes the file; its stream must be closed first.
  void Discard();

 private:
  void Forget();
  Text path_;
  int token_ = -1;
};

}  // namespace quenda::platform
