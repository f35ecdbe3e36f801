// How many files the process may hold open at once, where its system sets
// it a limit (on POSIX systems the soft limit of descriptors, raised at
// start-up as far as the hard limit lets it). The copies that run ahead and
// wait to be placed each hold one open: the run keeps their number within it.
#pragma once

#include <cstddef>

namespace quenda::platform {

// The limit; 0 where there is none to keep within (Windows, whose handles
// are bounded by memory only, and a process whose start-up noted none).
size_t OpenFileLimit();

// Noted once by the start-up of a system that has such a limit.
void NoteOpenFileLimit(size_t limit);

}  // namespace quenda::platform
