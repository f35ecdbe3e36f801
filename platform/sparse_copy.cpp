/*
 * Alternates find and copy from offset 0; position alone carries the progress and rises with every
 * round, so the loop ends.
 */
#include "platform/sparse_copy.h"

#include <algorithm>

#include "platform/errors.h"

namespace quenda::platform {

uint32_t CopyDataRegions(int64_t size, const FindDataRegion& find, const CopyDataRange& copy,
                         const FileStream::Progress& progress) {
  bool moved = false;
  for (int64_t position = 0; position < size;) {
    if (progress && !progress(position)) return kErrRequestAborted;
    DataRegion region;
    if (const uint32_t error = find(position, region)) {
      if (error == kErrHandleEof) break;  // nothing but a hole up to the end
      return error == kErrNotSupported && moved ? kErrGenFailure : error;
    }
    // With data from 0 to 40 MiB, the second round starts at 32 MiB inside the same region, and 8
    // MiB remain to copy.
    const int64_t begin = std::max(region.begin, position);
    if (begin >= size) break;
    if (region.end <= begin) return kErrGenFailure;  // a region that does not lead on
    const int64_t step_end = std::min({region.end, size, begin + kCopyStep});
    if (const uint32_t error = copy(begin, step_end - begin)) {
      // Changed even on the first step, so kErrNotSupported reaches the caller only from find.
      return error == kErrNotSupported ? kErrGenFailure : error;
    }
    moved = true;
    position = step_end;
  }
  return kErrSuccess;
}

}  // namespace quenda::platform
