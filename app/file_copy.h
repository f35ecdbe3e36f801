// The copy of one file over the platform layer, in the two steps of the
// file-system interface: its data, last-write time and attributes into a
// temporary file beside the target, then that file under the target's
// name. Touches no console: the caller reports the outcome.
#pragma once

#include <memory>

#include "app/file_system.h"
#include "app/hard_links.h"
#include "common/text.h"

namespace quenda {

// Opens a file for its copy; nullptr, with the error, when it cannot be read.
// A link, a pipe, a socket or a device (where the system has them) is not
// opened but looked at, to be made anew: at once where the listing said
// what it is (special), otherwise when the open finds it.
std::unique_ptr<FileSystem::Source> OpenSourceFile(TextView path, uint32_t& error, bool special = false);

// Copies the source into a temporary file in target's folder, then carries
// its owner, extended attributes, last-write time and attributes; a link, a
// pipe, a socket or a device is made anew there with the same. With links,
// a source with several names is copied once in the run and its other
// names link to that copy, where the target can link. With kept:
// a copy that fails for a share that went away leaves its temporary file
// and names it there; a copy given such a file goes on from its end, where
// it is the run's own and its compared blocks match the source's (otherwise
// it starts over). A file of kResumableFileSize and more has a temporary
// file that a later run takes up (temp_name.h, temp_claims.h).
FileSystem::StageResult StageFile(FileSystem::Source& source, TextView target, CopyControl& control,
                                  std::unique_ptr<FileSystem::Staged>& staged, uint32_t& error,
                                  HardLinks* links = nullptr, Text* kept = nullptr, bool prove = false);

// Files from this size on go on in a later run from what their temporary
// file holds.
constexpr int64_t kResumableFileSize = kProgressFileSize;

// Files below this size are made without a name where the target's file
// system can (TimeKeeping::unnamed_copies): for them a temporary name, its
// lock and its rename cost as much as their data. A larger file is made
// under its temporary name as everywhere: a long copy then shows in its
// folder, and another run leaves it alone.
constexpr int64_t kUnnamedCopySize = int64_t{1} << 20;

// Puts the staged file under target's name. Where no file was known to
// stand, only a free name takes it; a protected file that is replaced is
// made normal first.
FileSystem::PlaceResult PlaceFile(FileSystem::Staged& staged, TextView target, bool replaces, uint32_t& error);

// Puts the staged file under target's name ahead of its turn, as a new file
// only where nothing stands there; false leaves it staged as it was (also a
// copy that other names of its source link to, which moves in its turn).
bool PlaceFileAhead(FileSystem::Staged& staged, TextView target);

// A copy placed ahead whose turn has come: it is kept from now on, also when
// the process is ended from outside.
void SettlePlacedFile(FileSystem::Staged& staged);

// Removes a copy placed ahead from target's name again, where the name still
// holds that copy (a plain file with the time it was given).
void TakeBackPlacedFile(FileSystem::Staged& staged, TextView target);
// With prove, StageFile hashes the source as it copies it through the
// program's own buffer, and PlaceFile reads the copy back from the disk and
// compares it before it takes its name (see FileSystem::ProveCopies): the
// copies proven in the process so far, and those that differed.
FileSystem::ProofCounts ProofsOfTheRun();

}  // namespace quenda
