// The hooks by which the tests of the temporary-file registry stop a thread
// at a chosen step and put the registry back between tests. Not for the
// program.
#pragma once

namespace quenda::platform {

// The moments at which a test may stop a thread to let another one act.
enum class TempFileStep {
  kSlotClaimed,     // the owner: the slot holds its path, not yet marked
  kMarkedCreating,  // the owner: marked, before it looks at the cleanup
  kCreating,        // the owner: about to make the file
  kCreated,         // the owner: the file is there, not yet marked
  kCleanupWaits,    // the cleanup: found a file being made, begins to wait
  kCleanupTook,     // the cleanup: took a slot, before the removal
};
using TempFileHook = void (*)(TempFileStep step);
void SetTempFileHook(TempFileHook hook);

// Puts the registry back as at the start of the process; only while no
// TempFile exists.
void ResetTempFileRegistry();

}  // namespace quenda::platform
