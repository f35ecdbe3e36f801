// Modes on targets that may not hold them: FAT and exFAT sticks, shares
// without POSIX extensions, FUSE file systems over such media. A target that
// holds no modes takes the read-only state where it can, and that is no
// failure; a target that holds modes and refuses one keeps its refusal.
#pragma once

#include <sys/types.h>

namespace quenda::platform::posix {

// Gives the open file fd the mode wanted (permission bits). true when the
// file has it, or when the file system holds no modes at all (then the file
// is made read-only where wanted says so and the target can). false when a
// file system that holds modes refused this one: the file then gets at
// least what a plain new file gets (wanted less the umask), never more.
bool SetModeAsTargetCan(int fd, mode_t wanted);
// The same where fd only leads to the file (O_PATH, no change can be made
// through it): the changes go by path, which leads to that very file
// (its "/proc/self/fd/N").
bool SetModeAsTargetCan(int fd, mode_t wanted, const char* path);

// Whether the file system of the device is known to hold no modes (a
// change of mode has been refused there as by one that holds none).
bool KnownToHoldNoModes(dev_t device);

// The process's file-creation mask, read without changing it; where the
// system does not tell it, 022, and *known (where asked for) false.
mode_t ProcessUmask(bool* known = nullptr);

}  // namespace quenda::platform::posix
