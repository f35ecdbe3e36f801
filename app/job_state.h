// The state of one copy run, shared by the argument evaluation, the walk,
// the folder copy and the file copy.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

struct TJobState {
  Text SourceSpec;   // full source path with its file mask
  Text TargetRoot;   // full target folder path ending with "\"
  bool OverwriteAll = false;
  bool IgnoreAll = false;
  bool RenameAll = false;
  bool Recurse = false;
  bool Aborted = false;
  int32_t FoundCount = 0;
  int32_t CopiedCount = 0;
  int32_t ErrorCount = 0;
};

extern TJobState JobState;

}  // namespace quenda
