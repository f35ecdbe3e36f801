// A copy read back for its proof on Windows: opened anew without the
// system's cache (FILE_FLAG_NO_BUFFERING, reads of whole sectors into a
// buffer aligned to a page), then read from start to end.
#include "platform/read_back.h"

#include <windows.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

uint32_t ReadBack(FileStream& stream, TextView path, const std::vector<ContentRegion>& regions, int64_t size,
                  ContentDigest& digest, bool& holds_holes) {
  holds_holes = true;
  // The copy's own handle shares nothing: it goes, and the file is opened
  // anew without the cache (a copy made once more opens it again).
  if (const uint32_t closed = stream.Close()) return closed;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (const uint32_t error = win32::OpenExisting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, file)) {
    return error;
  }
  constexpr DWORD kChunk = 1 << 20;  // a multiple of every sector size
  char* buffer = static_cast<char*>(VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (buffer == nullptr) {
    CloseHandle(file);
    return kErrNotEnoughMemory;
  }
  uint32_t result = kErrSuccess;
  size_t next = 0;  // the region that begins next
  int64_t at = 0;
  bool in_region = false;
  int64_t region_end = 0;
  while (at < size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, kChunk, &got, nullptr)) {
      result = win32::LastErrorOr(kErrGenFailure);
      break;
    }
    if (got == 0) break;  // shorter than its source: its digest differs
    const int64_t chunk_end = at + std::min<int64_t>(got, size - at);
    for (int64_t pos = at; pos < chunk_end;) {
      if (!in_region && next < regions.size() && regions[next].offset == pos) {
        digest.Region(pos);
        region_end = pos + regions[next].length;
        in_region = true;
        ++next;
      }
      const int64_t until = in_region ? std::min(region_end, chunk_end)
                                      : std::min(chunk_end, next < regions.size() ? regions[next].offset : chunk_end);
      const char* bytes = buffer + (pos - at);
      if (in_region) {
        digest.Update(bytes, static_cast<size_t>(until - pos));
        if (until == region_end) in_region = false;
      } else if (!std::all_of(bytes, bytes + (until - pos), [](char c) { return c == 0; })) {
        holds_holes = false;
      }
      pos = until;
    }
    at = chunk_end;
  }
  LARGE_INTEGER length{};
  if (result == kErrSuccess && (!GetFileSizeEx(file, &length) || length.QuadPart != size)) holds_holes = false;
  VirtualFree(buffer, 0, MEM_RELEASE);
  CloseHandle(file);
  return result;
}

}  // namespace quenda::platform
