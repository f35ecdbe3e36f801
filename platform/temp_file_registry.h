// The process's registry of temporary files, and its cleanup when the
// process is ended from outside. Used by TempFile, by each platform's end
// handler (a signal handler on POSIX, the console's control handler on
// Windows); the rest of the program uses TempFile. The tests' hooks into it
// are in temp_file_registry_testing.h.
//
// Each file has a slot, which goes through these states:
//
//   free -> claimed     a thread has taken the slot and writes its path
//   claimed -> creating the file is being made on disk right now
//   creating -> set     the file is there (or back to claimed: not made)
//   set -> claimed      the file has been placed or removed by its owner
//   claimed -> free     given back
//
// The cleanup first marks itself begun (from then on no thread makes a
// file: one that marks its slot as being created looks at the cleanup
// afterwards and backs off), then goes through the slots: a free or claimed
// one it closes, without reading its path (a thread filling one in finds it
// closed and makes nothing); for one being created it waits, spinning,
// until the file is made or not; a set one it takes (set -> taken) before it
// reads its path and removes the file. Whatever the cleanup has closed or
// taken is never given back: the owning thread sees that and leaves path
// and slot alone. Only atomics: the cleanup runs inside a signal handler,
// or on a thread of its own beside the copying threads.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

// --- The owner's side (TempFile)

// Takes a free slot: 0, kErrRequestAborted once the cleanup has begun, or
// kErrTooManyOpenFiles when every slot is in use.
uint32_t ClaimTempSlot(int& slot);

// Sets the path of a claimed slot (a new name for every attempt).
void SetTempSlotPath(int slot, TextView path);

// Marks a claimed slot as being created, right before its file is made;
// false when the cleanup has begun: then nothing may be made.
bool BeginTempCreation(int slot);

// Ends the creation: the file is there now (created) or was not made.
void EndTempCreation(int slot, bool created);

// Gives a slot back once its file has been placed under its final name or
// removed (or was never made). A slot the cleanup has taken stays the
// cleanup's.
void ReleaseTempSlot(int slot);

// --- The cleanup (the end handlers)

// Begins the cleanup, if it has not begun yet, and removes every
// registered file; false when some could not be removed yet (on Windows a
// file the system's copy engine holds): a later call tries those again.
// Safe in a signal handler.
bool RemoveTempFilesAtEnd();

// Whether the cleanup has begun: the process is ending.
bool TempFileCleanupBegun();

// --- What each platform provides (temp_file_cleanup.cpp of posix/ and win32/)

// A path in the system's own form, made ahead so that the cleanup needs no
// conversion and no memory.
struct NativePath;
// Sets path as the one native (made when there is none yet, its room
// reused otherwise).
void SetNativePath(NativePath*& native, TextView path);
void DeleteNativePath(NativePath* path);

// Removes the file; true when nothing stands there any more. Safe in a
// signal handler.
bool RemoveNativePath(const NativePath& path);

// One step of the cleanup's wait for a file being made.
void PauseForCreation();

}  // namespace quenda::platform
