// Temporary files of this program that a run left behind when it was killed
// (kill -9, a power cut): in a target folder, no running copy holds them.
#pragma once

#include <vector>

#include "common/text.h"

namespace quenda::platform {

// Whether a temporary file left behind is kept for a later use instead of
// being removed (a copy that could go on where it stopped). None is so far:
// this is the one place where such a rule decides.
bool KeepLeftTempFile(TextView path);

// Removes from folder (ending with "\") every temporary file of this
// program that no running copy holds and that is not kept; answers the
// paths removed. A file held, or one whose state cannot be told, stays.
std::vector<Text> RemoveLeftTempFiles(TextView folder);
// The same of the names given (those of a listing of folder: the ones that
// are not this program's temporary files' are passed over), without a
// listing of its own.
std::vector<Text> RemoveLeftTempFiles(TextView folder, const std::vector<Text>& names);

}  // namespace quenda::platform
