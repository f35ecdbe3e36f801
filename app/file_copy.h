// The copy of one file over the platform layer, in the two steps of the
// file-system interface: its data, last-write time and attributes into a
// temporary file beside the target, then that file under the target's
// name. Touches no console: the caller reports the outcome.
#pragma once

#include <memory>

#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

// Opens a file for its copy; nullptr, with the error, when it cannot be read.
std::unique_ptr<FileSystem::Source> OpenSourceFile(TextView path, uint32_t& error);

// Copies the source into a temporary file in target's folder, then carries
// the last-write time and, when that arrived, the attributes. With kept:
// a copy that fails for a share that went away leaves its temporary file
// and names it there; a copy given such a file goes on from its end, where
// its last block matches the source's (otherwise it starts over). A file
// of kResumableFileSize and more has a temporary file that a later run
// takes up (temp_name.h).
FileSystem::StageResult StageFile(FileSystem::Source& source, TextView target, CopyControl& control,
                                  std::unique_ptr<FileSystem::Staged>& staged, uint32_t& error,
                                  Text* kept = nullptr);

// Files from this size on go on in a later run from what their temporary
// file holds.
constexpr int64_t kResumableFileSize = kProgressFileSize;

// Puts the staged file under target's name. Where no file was known to
// stand, only a free name takes it; a protected file that is replaced is
// made normal first.
FileSystem::PlaceResult PlaceFile(FileSystem::Staged& staged, TextView target, bool replaces, uint32_t& error);

}  // namespace quenda
