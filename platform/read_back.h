// A copy read back from its target's disk for its proof (/P), past the
// system's cache, after its data were made durable.
#pragma once

#include <cstdint>
#include <vector>

#include "common/content_digest.h"
#include "common/text.h"
#include "platform/file_stream.h"

namespace quenda::platform {

// Reads the copy back over its source's data regions (regions, in order)
// into digest, framed as the source's digest was; holds_holes tells whether
// everything outside them (the source's holes) holds no data, or zeros
// only, and the copy has the size size. stream: the copy's open stream
// (POSIX: its cached pages are dropped first, the data being on the disk);
// path: its name (Windows opens it anew without the system's cache).
// 0, or the system error code of a read that failed.
uint32_t ReadBack(FileStream& stream, TextView path, const std::vector<ContentRegion>& regions, int64_t size,
                  ContentDigest& digest, bool& holds_holes);

}  // namespace quenda::platform
