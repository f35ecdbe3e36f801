// Windows keeps its links followed: no entry is special here.
#include "platform/special_files.h"

#include "platform/errors.h"

namespace quenda::platform {

uint32_t ReadSpecialEntry(TextView, SpecialEntry& entry) {
  entry = SpecialEntry{};
  return kErrSuccess;
}

uint32_t MakeSpecialEntry(TextView, const SpecialEntry&) { return kErrNotSupported; }

bool CarrySpecialOwnerAndMode(TextView, const SpecialEntry&) { return false; }

bool CarrySpecialTime(TextView, const SpecialEntry&) { return false; }

uint32_t MakeHardLink(TextView, TextView) { return kErrNotSupported; }

}  // namespace quenda::platform
