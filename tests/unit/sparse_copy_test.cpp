// The copy of a file with holes, over a scripted file: which ranges are
// copied, in which steps, what progress is told, and how a stop, a refusal
// and a failure end it. The systems' own parts (finding the data, moving
// bytes) are tested with real files on POSIX and end to end.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/sparse_copy.h"

namespace quenda::platform {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

using Ranges = std::vector<std::pair<int64_t, int64_t>>;  // (offset, length)

struct SparseCase {
  const char* what;
  int64_t size;
  Ranges data;                         // the source's data regions, as (begin, length)
  int refuse_at_find = -1;             // the find (counted from 0) that the system refuses
  uint32_t copy_error = kErrSuccess;   // what the first copy answers
  int stop_at_progress = -1;           // the progress call (counted from 0) that stops the copy
  uint32_t result;
  Ranges copied;
  std::vector<int64_t> positions;      // told to progress
};

TEST(CopyDataRegionsTest, CopiesOnlyTheDataInStepsAndEndsAsTold) {
  const int64_t step = kCopyStep;
  const SparseCase cases[] = {
      {"two regions, a hole at the end", 100 * kMiB, {{kMiB, kMiB}, {40 * kMiB, 40 * kMiB}}, -1, kErrSuccess, -1,
       kErrSuccess, {{kMiB, kMiB}, {40 * kMiB, step}, {40 * kMiB + step, 40 * kMiB - step}},
       {0, 2 * kMiB, 40 * kMiB + step, 80 * kMiB}},
      {"nothing but a hole", 10 * kMiB, {}, -1, kErrSuccess, -1, kErrSuccess, {}, {0}},
      {"data to the end, and beyond the size taken", 3 * kMiB, {{0, 5 * kMiB}}, -1, kErrSuccess, -1, kErrSuccess,
       {{0, 3 * kMiB}}, {0}},
      {"stopped at the second step", 100 * kMiB, {{kMiB, kMiB}, {40 * kMiB, 40 * kMiB}}, -1, kErrSuccess, 1,
       kErrRequestAborted, {{kMiB, kMiB}}, {0, 2 * kMiB}},
      {"refused before anything moved", 10 * kMiB, {{0, kMiB}}, 0, kErrSuccess, -1, kErrNotSupported, {}, {0}},
      {"refused once data have moved", 10 * kMiB, {{0, kMiB}, {5 * kMiB, kMiB}}, 1, kErrSuccess, -1, kErrGenFailure,
       {{0, kMiB}}, {0, kMiB}},
      {"a copy that fails", 10 * kMiB, {{0, kMiB}}, -1, kErrDiskFull, -1, kErrDiskFull, {{0, kMiB}}, {0}},
  };
  for (const SparseCase& c : cases) {
    SCOPED_TRACE(c.what);
    int finds = 0;
    const FindDataRegion find = [&](int64_t position, DataRegion& region) -> uint32_t {
      if (finds++ == c.refuse_at_find) return kErrNotSupported;
      for (const auto& [begin, length] : c.data) {
        if (begin + length > position) {
          region = {begin, begin + length};
          return kErrSuccess;
        }
      }
      return kErrHandleEof;
    };
    Ranges copied;
    const CopyDataRange copy = [&](int64_t offset, int64_t length) {
      copied.emplace_back(offset, length);
      return copied.size() == 1 ? c.copy_error : kErrSuccess;
    };
    std::vector<int64_t> positions;
    const FileStream::Progress progress = [&](int64_t at) {
      positions.push_back(at);
      return static_cast<int>(positions.size()) - 1 != c.stop_at_progress;
    };
    EXPECT_EQ(CopyDataRegions(c.size, find, copy, progress), c.result);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(positions, c.positions);
  }
}

}  // namespace
}  // namespace quenda::platform
