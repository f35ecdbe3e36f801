// What the file system of a folder keeps of a file's last-write time: the
// step its times fall on, and whether a placement there may lose a time or
// mode that was set on a file before (a FUSE file system that stamps a file
// anew when it is renamed or released); and whether a copy there may be
// made as a file without a name. Asked once per folder.
#pragma once

#include <cstdint>
#include <limits>

#include "common/text.h"

namespace quenda::platform {

struct TimeKeeping {
  // The finest step, in nanoseconds, of the last-write times this file
  // system keeps: FAT 2 s, exFAT 10 ms, NTFS, ReFS and the Windows shares
  // 100 ns, the Linux file systems 1 ns.
  int64_t step = 1;
  // Whether the file system told its step; where it cannot (a FUSE file
  // system of unknown kind), step is 1 ns.
  bool step_known = true;
  // Whether a file placed there is to be looked at again afterwards: its
  // time (and mode) may have been lost on the way.
  bool read_back = false;
  // Whether a copy may be made there as a file without a name, which takes
  // its name in one step once it is complete (FileStream::CreateUnnamed):
  // Linux's own disk and memory file systems. Nothing else need be named,
  // renamed or locked for it, and a copy cut off anyhow leaves nothing.
  bool unnamed_copies = false;
  // The earliest and latest last-write times, in seconds since 1970, that
  // the file system holds (FAT and exFAT 1980 to 2107, a share over a
  // 32-bit time 1970 to 2106, ...): a time outside is held as the nearest
  // one inside.
  int64_t earliest = std::numeric_limits<int64_t>::min();
  int64_t latest = std::numeric_limits<int64_t>::max();

  // The time a file system of this keeping holds for seconds: the nearest
  // within its range.
  int64_t HeldSeconds(int64_t seconds) const {
    return seconds < earliest ? earliest : seconds > latest ? latest : seconds;
  }
  bool Holds(int64_t seconds) const { return seconds >= earliest && seconds <= latest; }
};

// The time keeping of the file system that holds folder. A folder that
// cannot be asked answers the finest step, unknown, to be read back.
TimeKeeping TimeKeepingOf(TextView folder);

// The platform's own question, without the answers kept: false when the
// folder cannot be asked (keeping is then the answer for an unknown file
// system).
bool AskTimeKeeping(TextView folder, TimeKeeping& keeping);

// The coarsest step any file system the program knows keeps (FAT's two
// seconds): a time read back from a file system of unknown step may be
// that far from the time set and still count as held.
constexpr int64_t kCoarsestTimeStep = int64_t{2} * 1000 * 1000 * 1000;

}  // namespace quenda::platform
