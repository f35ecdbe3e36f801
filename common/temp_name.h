// Names for the temporary files that a copy writes before it takes the
// target's place.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

// A new name ".quenda-" + 12 hexadecimal digits + ".tmp", another one at
// every call in the process (until 2^48 calls), also when several threads
// ask at once. Another process may have made the same name: creating the
// file must refuse an existing one and ask again.
Text NextTempFileName();

// What a kept copy records of the source it was made from, and of whom:
// the source's device and file number (0 where the system has none), its
// size, its last-write and change times, and the user the copy runs as.
// Another file, the same file changed (its change time moves with every
// write and every change of its times), or another user's copy has another
// identity.
struct SourceIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  int64_t size = 0;
  int64_t time_seconds = 0;
  int32_t time_nanoseconds = 0;
  int64_t change_seconds = 0;
  int32_t change_nanoseconds = 0;
  uint32_t user = 0;
};

// The name of the temporary file of a large copy that may go on in a later
// run: ".quenda-r" + 12 hexadecimal digits of the target's file name + "-"
// + 12 of the source's identity + ".tmp". A copy of the same, unchanged
// source to the same name by the same user gets it again in every run;
// another source, a changed one or another user gets another.
Text ResumableTempFileName(TextView target_name, const SourceIdentity& source);

// The pattern of every such name for one target file name, whatever its
// source's size and time.
Text ResumableTempFilePattern(TextView target_name);

// Whether a temporary file of ours (its name without folder) holds the
// start of a copy that a later run may take up: a cleanup of stale
// temporary files leaves it to the copy of its target, which takes it up,
// or removes it where its source has changed.
bool MayBeTakenUp(TextView name);

// Whether a name is of the form NextTempFileName gives.
bool IsTempFileName(TextView name);

// The number of a temporary name of either form, below 2^62: the 48 bits of
// a NextTempFileName, or from 2^48 on a mix of the two parts of a resumable
// name; -1 for any other name. Another run's mark on the name is asked at
// this place of its folder (TempNameMark).
int64_t TempNameNumber(TextView name);

}  // namespace quenda
