// The proof's digest of a file with holes: its data regions framed by their
// offsets, the holes compared as holes (no data there, or zeros only).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/content_digest.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/posix/posix_util.h"
#include "platform/read_back.h"

namespace quenda {
namespace {

// Tests ReadBack on a sparse file that plays both parts: SourceDigest first takes its data regions
// and their digest, then the file is changed and read back as the copy. The order matters, since
// regions and a digest taken after the change would already include it. Two answers are checked
// apart: whether the data in those regions give the same digest, and whether the rest still counts
// as holes. A second test feeds ContentDigest by hand to show that offsets count as well as bytes.
constexpr int64_t kMiB = 1 << 20;

// Writes bytes at offset of the file at path.
void WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  // Opened without O_CREAT or O_TRUNC: the file must exist already, and its other data and holes
  // stay as they are.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// The source's regions as a copy of it takes them, and its digest over them.
void SourceDigest(platform::FileStream& stream, int64_t size, std::vector<ContentRegion>& regions, Digest& digest) {
  ContentDigest hashing;
  for (int64_t at = 0; at < size;) {
    int64_t data = 0;
    int64_t end = 0;
    // Anything but success ends the loop with the regions found so far.
    if (stream.NextData(at, data, end) != platform::kErrSuccess) break;
    end = std::min(end, size);
    regions.push_back({data, end - data});
    hashing.Region(data);
    std::string bytes(static_cast<size_t>(end - data), '\0');
    // pread takes its own offset and leaves the descriptor's position alone, so the stream has not
    // moved when ReadBack gets it.
    ASSERT_EQ(pread(static_cast<int>(stream.NativeHandle()), bytes.data(), bytes.size(), data),
              static_cast<ssize_t>(bytes.size()));
    hashing.Update(bytes.data(), bytes.size());
    at = end;
  }
  digest = hashing.Final();
}

TEST(ReadBackTest, DataRegionsByTheirDigestAndHolesAsHoles) {
  char folder[] = "/tmp/quenda-read-back-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  struct Case {
    const char* what;
    int64_t offset;  // -1: nothing changed
    std::string bytes;
    int64_t size;  // the copy's size
    bool same_digest;
    bool holds_holes;
  } cases[] = {
      {"the copy as its source", -1, "", 4 * kMiB, true, true},
      {"a byte in a data region changed", 100, "x", 4 * kMiB, false, true},
      {"a byte where the source has a hole", 2 * kMiB, "x", 4 * kMiB, true, false},
      {"zeros written where the source has a hole", 2 * kMiB, std::string(8192, '\0'), 4 * kMiB, true, true},
      {"longer than its source", -1, "", 5 * kMiB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root + "/kopie.img";
    {
      // O_TRUNC drops what the case before left, and ftruncate then makes the file one hole of 4
      // MiB.
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, 4 * kMiB), 0);
      close(fd);
    }
    WriteAt(path, 0, std::string(5000, 'A'));
    WriteAt(path, kMiB, std::string(3000, 'B'));
    platform::FileStream stream;
    ASSERT_EQ(stream.OpenWrite(platform::posix::FromSystemPath(path)), platform::kErrSuccess);
    std::vector<ContentRegion> regions;
    Digest source;
    SourceDigest(stream, 4 * kMiB, regions, source);
    // Where the whole file is reported as one region, 2 MiB lies inside it and the cases about
    // holes would test nothing.
    if (regions.size() != 2) {
      GTEST_SKIP() << "the temporary folder keeps no holes";
    }
    // The byte at 100 falls in the first region and changes the digest; the one at 2 MiB falls in
    // neither, so only holds_holes can show it.
    if (c.offset >= 0) WriteAt(path, c.offset, c.bytes);
    // Growing to 5 MiB adds no data, so the digest stays the same, but holds_holes must be false
    // because the source ended at 4 MiB.
    if (c.size != 4 * kMiB) ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    ContentDigest back;
    bool holds_holes = false;
    ASSERT_EQ(platform::ReadBack(stream, u"", regions, 4 * kMiB, back, holds_holes), platform::kErrSuccess);
    EXPECT_EQ(back.Final() == source, c.same_digest);
    EXPECT_EQ(holds_holes, c.holds_holes);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

TEST(ContentDigestTest, TheSameDataAtAnotherPlaceIsAnotherContent) {
  const auto digest_of = [](std::vector<std::pair<int64_t, std::string>> regions) {
    ContentDigest digest;
    for (const auto& [offset, data] : regions) {
      digest.Region(offset);
      digest.Update(data.data(), data.size());
    }
    return digest.Final();
  };
  EXPECT_EQ(digest_of({{0, "abc"}, {4096, "def"}}), digest_of({{0, "abc"}, {4096, "def"}}));
  EXPECT_NE(digest_of({{0, "abc"}, {4096, "def"}}), digest_of({{0, "abc"}, {8192, "def"}}));
  EXPECT_NE(digest_of({{0, "abc"}}), digest_of({{0, "abd"}}));
  EXPECT_NE(digest_of({{0, "abc"}}), digest_of({{0, "ab"}}));
  // Fed in pieces, the same data give the same digest.
  ContentDigest pieces;
  // One Region call covers both updates: it marks where a run of data starts, not how the run is
  // cut up.
  pieces.Region(0);
  pieces.Update("ab", 2);
  pieces.Update("c", 1);
  EXPECT_EQ(pieces.Final(), digest_of({{0, "abc"}}));
}

}  // namespace
}  // namespace quenda
