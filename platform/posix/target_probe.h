// What a target file system holds, found by what it does rather than by its
// name: one probe per file system (per device) and run, a temporary file in
// the first target folder asked on it, given a time with a fraction, times
// near the ends of the range of dates, another mode, another owner (as
// root), a second name, a rename that must not replace, and a named pipe.
// FUSE drivers mount under names that tell nothing (fuseblk, fuse), so a
// name may only speed a look up, never stand for one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <limits>

namespace quenda::platform::posix {

struct FileSystemTraits {
  // Whether the last-write time of a file can be set and read back there
  // at all; the other time fields say nothing without it.
  bool holds_times = false;
  // The finest step, in nanoseconds, of the last-write times kept: 1 ns,
  // 1 us, 100 ns, 10 ms, 1 s or 2 s.
  int64_t step = 1;
  // The earliest and latest last-write times held, in seconds since 1970
  // (to the step; the lowest and highest int64 where no end was met).
  int64_t earliest = std::numeric_limits<int64_t>::min();
  int64_t latest = std::numeric_limits<int64_t>::max();
  // Whether a mode given to a file is kept (FAT, exFAT and shares without
  // Unix extensions keep none, whatever they answer to chmod).
  bool holds_modes = true;
  // Whether an owner given to a file is kept (asked as root only; another
  // user cannot give one, and true stands then).
  bool holds_owners = true;
  // Whether a second name of a file can be made (link).
  bool makes_links = true;
  // Whether a rename that must not replace (RENAME_NOREPLACE) is done.
  bool renames_without_replacing = true;
  // Whether a named pipe can be made: a file system that cannot make one
  // makes no socket or device either.
  bool makes_special_files = true;
};

// The traits of the file system of the folder at folder_path (a path that
// leads to the folder itself, such as its held handle's "/proc/self/fd/N"),
// of device device: probed on the first call for that device, the answer
// kept for the run. false where the probe could not be made there (a folder
// the user may not write into, a read-only file system): traits then stay
// as they are, and the next folder of that device is asked again.
bool TraitsOfFileSystem(const char* folder_path, dev_t device, FileSystemTraits& traits);

// The traits of device as probed already; false where it was not.
bool ProbedTraits(dev_t device, FileSystemTraits& traits);

// The step of last-write times a read-back time shows for the time set
// (both in seconds and nanoseconds): the smallest of the steps above that
// explains the difference; 0 where none does (the time was not kept).
int64_t StepShown(int64_t set_seconds, int64_t set_nanoseconds, int64_t read_seconds, int64_t read_nanoseconds);

// Forgets every answer (for the tests).
void ForgetProbedTraitsForTesting();

}  // namespace quenda::platform::posix
