// The copy of a file with holes, written once for both systems: only the
// source's data regions are copied, each at its own offset, in steps with
// progress between them; the system's part is finding the regions, moving
// the bytes of one and setting the size at the end.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/file_stream.h"

namespace quenda::platform {

// A region of data in a file: the bytes from begin up to end.
struct DataRegion {
  int64_t begin = 0;
  int64_t end = 0;
};

// Finds the first data region of the source that ends after position:
// 0 and the region (it may begin before position); kErrHandleEof when
// nothing but a hole follows; kErrNotSupported when the system cannot tell
// where the data lie; else the system error code.
using FindDataRegion = std::function<uint32_t(int64_t position, DataRegion& region)>;

// Copies length bytes at offset from the source to the same offset of the
// target: 0 or the system error code.
using CopyDataRange = std::function<uint32_t(int64_t offset, int64_t length)>;

// Copies the data regions of the first size bytes, in steps of at most
// kCopyStep bytes (below); progress is told the position in the file before each
// step and may stop the copy (kErrRequestAborted). kErrNotSupported only
// while nothing has moved, so the caller may copy every byte instead; once
// data have moved a refusal is a failure. Leaves the size to the caller.
uint32_t CopyDataRegions(int64_t size, const FindDataRegion& find, const CopyDataRange& copy,
                         const FileStream::Progress& progress);

// The steps of a copy inside the system: large enough to cost nothing
// against the data they move, small enough that a stop is heard within a
// fraction of a second.
constexpr int64_t kCopyStep = int64_t{32} << 20;

}  // namespace quenda::platform
