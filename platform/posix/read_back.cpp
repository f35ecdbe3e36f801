// A copy read back for its proof on POSIX systems: its pages dropped from
// the cache (they are clean once its data are durable), then read again
// from the disk, region by region; the holes looked for with SEEK_DATA.
#include "platform/read_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

constexpr size_t kChunk = 1 << 20;

// Reads length bytes at offset, each chunk to use(data, size).
template <typename Use>
uint32_t ReadRange(int fd, int64_t offset, int64_t length, std::vector<char>& buffer, Use use) {
  while (length > 0) {
    const ssize_t got = pread(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(length, kChunk)),
                              static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return posix::MapErrno(errno);
    if (got == 0) return kErrHandleEof;
    if (!use(buffer.data(), static_cast<size_t>(got))) return kErrSuccess;
    offset += got;
    length -= got;
  }
  return kErrSuccess;
}

}  // namespace

uint32_t ReadBack(FileStream& stream, TextView path, const std::vector<ContentRegion>& regions, int64_t size,
                  ContentDigest& digest, bool& holds_holes) {
  (void)path;
  holds_holes = true;
  const int fd = static_cast<int>(stream.NativeHandle());
  if (fd < 0) return kErrInvalidHandle;
  struct stat info {};
  if (fstat(fd, &info) != 0) return posix::MapErrno(errno);
  if (static_cast<int64_t>(info.st_size) != size) holds_holes = false;
  // Read from the disk, not from what the copy left in the cache.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(kChunk);
  int64_t covered = 0;
  const auto holes_until = [&](int64_t until) -> uint32_t {
    // Data the copy holds where its source has a hole must be zeros.
    for (int64_t at = covered; at < until && holds_holes;) {
      int64_t data = 0;
      int64_t end = 0;
      const uint32_t error = stream.NextData(at, data, end);
      if (error == kErrHandleEof || (error == kErrSuccess && data >= until)) break;
      if (error == kErrNotSupported) {
        data = at;
        end = until;
      } else if (error != kErrSuccess) {
        return error;
      }
      end = std::min(end, until);
      const uint32_t read = ReadRange(fd, data, end - data, buffer, [&](const char* bytes, size_t count) {
        holds_holes = std::all_of(bytes, bytes + count, [](char c) { return c == 0; });
        return holds_holes;
      });
      if (read != kErrSuccess) return read;
      at = end;
    }
    return kErrSuccess;
  };
  for (const ContentRegion& region : regions) {
    if (const uint32_t error = holes_until(region.offset)) return error;
    digest.Region(region.offset);
    const uint32_t read = ReadRange(fd, region.offset, region.length, buffer, [&](const char* bytes, size_t count) {
      digest.Update(bytes, count);
      return true;
    });
    // A copy shorter than its source: its digest differs.
    if (read != kErrSuccess && read != kErrHandleEof) return read;
    covered = region.offset + region.length;
  }
  return holes_until(size);
}

}  // namespace quenda::platform
