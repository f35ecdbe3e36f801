// Whole-file operations of the temporary file: placing a finished file
// under its final name, and removing one. The program itself goes through
// TempFile (platform/temp_file.h).
#pragma once

#include <cstdint>

#include "common/text.h"
#include "platform/entries.h"
#include "platform/file_stream.h"

namespace quenda::platform {

// Puts the file source in place of target (replacing an existing file).
uint32_t ReplaceWith(TextView source, TextView target);

// Gives the file source the name target only where nothing stands at that
// name yet, in one step, so that a file made there meanwhile by anyone is
// never replaced: kErrAlreadyExists when something stands there (a file, a
// folder or a link), otherwise 0 or the system error code.
uint32_t PlaceNew(TextView source, TextView target);

// The error that placing a file at target met, told as a name the target
// cannot hold where that is why: FUSE drivers of FAT and exFAT answer a
// name with ":" or "*" with "not found" or "not permitted". On a file
// system that holds no POSIX modes (one made for Windows), such a name
// gives kErrInvalidName; every other error stays as it is.
uint32_t AsNameRefusal(TextView target, uint32_t error);

// Whether the file or folder at path holds the last-write time wanted, to within
// step nanoseconds either way. Where it does not, the time is set again by
// the path and looked at once more: for a file system that may have lost,
// as the file took its name, a time set on it before.
bool HoldLastWriteTime(TextView path, const ExactTime& wanted, int64_t step);

// After a placement on a file system that may lose what was set on a file
// before it took its name: whether the file at path holds the last-write
// time wanted (to within step either way) and the attribute word wanted as
// far as its file system can hold it (as FileStream::SetAttributes gives
// it). What does not hold is given again by the path and looked at once
// more; the answers go to time_held and attributes_held. An attribute word
// of kInvalidAttributes is not looked at (attributes_held stays).
void HoldWhatWasSet(TextView path, const ExactTime& time, int64_t step, uint32_t attributes, bool& time_held,
                    bool& attributes_held);

// A time of a file stream as an exact time of the same system.
ExactTime ExactTimeOf(const FileTime& time);
// The same the other way.
FileTime FileTimeOf(const ExactTime& time);

// Removes a file; 0 or the system error code.
uint32_t RemoveFile(TextView path);

}  // namespace quenda::platform
