// Names for the temporary files that a copy writes before it takes the
// target's place.
#pragma once

#include "common/text.h"

namespace quenda {

// A new name ".quenda-" + 12 hexadecimal digits + ".tmp", another one at
// every call in the process (until 2^48 calls), also when several threads
// ask at once. Another process may have made the same name: creating the
// file must refuse an existing one and ask again.
Text NextTempFileName();

// The name of the temporary file of a large copy that may go on in a later
// run: ".quenda-r" + 12 hexadecimal digits of the target's file name + "-"
// + 12 of the source's size and last-write time (seconds and nanoseconds)
// + ".tmp". A copy of the same, unchanged source to the same name gets it
// again in every run; a changed source gets another.
Text ResumableTempFileName(TextView target_name, int64_t source_size, int64_t time_seconds, int32_t time_nanoseconds);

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

}  // namespace quenda
