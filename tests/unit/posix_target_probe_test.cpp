// The probe of a target file system: the step a read-back time shows, and
// the probe itself on the file system of a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/posix/target_probe.h"

namespace quenda::platform::posix {
namespace {

// Tests how a file system's time step is worked out and how its traits are probed and remembered.
// StepShown is checked on plain numbers; TraitsOfFileSystem runs on real folders, and ProbedTraits
// then tells what was kept for that device. The kept answers outlive a single call, so they are
// forgotten before the probe, to make it a real one, and again after it.
constexpr int64_t kSecond = 1000000000;

// The time set has an odd second and no zero among its nanosecond digits, so each coarser step in
// the table reads back differently. An odd second can go to 1000000000 or 1000000002 under a
// two-second step, and both must give the same answer. A step of 0 means that no step explains the
// time read.
TEST(TargetProbeTest, TheStepIsTheSmallestThatExplainsTheTimeReadBack) {
  const struct {
    const char* what;
    int64_t read_seconds;
    int64_t read_nanoseconds;
    int64_t step;
  } rows[] = {
      // The time set: 1000000001.123456789.
      {"kept exactly", 1000000001, 123456789, 1},
      {"to 100 ns (NTFS)", 1000000001, 123456700, 100},
      {"to a microsecond", 1000000001, 123456000, 1000},
      {"to a millisecond", 1000000001, 123000000, 1000000},
      {"to 10 ms (exFAT)", 1000000001, 120000000, 10000000},
      {"to whole seconds", 1000000001, 0, kSecond},
      {"to two seconds, cut down (FAT)", 1000000000, 0, 2 * kSecond},
      {"to two seconds, rounded up (FAT elsewhere)", 1000000002, 0, 2 * kSecond},
      {"not kept at all", 1700000000, 0, 0},
      {"an hour off", 1000003601, 123456789, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(StepShown(1000000001, 123456789, row.read_seconds, row.read_nanoseconds), row.step);
  }
}

TEST(TargetProbeTest, ALocalFileSystemHoldsEverythingAndTheProbeLeavesNoTraceInTheFolder) {
  char pattern[] = "/tmp/quenda-probe-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  struct timespec times[2] = {{1234567890, 5}, {1234567890, 5}};
  // An old time is set first: a file made and removed in the folder would move it to the present,
  // so the comparison at the end shows whether it was put back.
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(folder.c_str(), &before), 0);
  ForgetProbedTraitsForTesting();
  FileSystemTraits traits;
  EXPECT_FALSE(ProbedTraits(before.st_dev, traits));
  ASSERT_TRUE(TraitsOfFileSystem(folder.c_str(), before.st_dev, traits));
  EXPECT_TRUE(traits.holds_times);
  EXPECT_EQ(traits.step, 1);
  // Every Linux file system holds 1901 to 2038 at least.
  EXPECT_LE(traits.earliest, -(int64_t{1} << 31));
  // Together the two bounds are the range of a signed 32-bit count of seconds, -2147483648 to
  // 2147483647.
  EXPECT_GE(traits.latest, (int64_t{1} << 31) - 1);
  EXPECT_TRUE(traits.holds_modes);
  EXPECT_TRUE(traits.makes_links);
  EXPECT_TRUE(traits.renames_without_replacing);
  EXPECT_TRUE(traits.makes_special_files);
  // Nothing stays, and the folder keeps its time.
  DIR* listing = opendir(folder.c_str());
  ASSERT_NE(listing, nullptr);
  int entries = 0;
  while (const dirent* entry = readdir(listing)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++entries;
  }
  closedir(listing);
  EXPECT_EQ(entries, 0);
  struct stat after {};
  ASSERT_EQ(stat(folder.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Asked again: the answer kept, no new probe.
  FileSystemTraits again;
  EXPECT_TRUE(ProbedTraits(before.st_dev, again));
  EXPECT_EQ(again.step, traits.step);
  // rmdir removes only an empty folder, which the count above has checked.
  rmdir(folder.c_str());
  ForgetProbedTraitsForTesting();
}

TEST(TargetProbeTest, AFolderThatTakesNoFileIsNotProbed) {
  struct stat info {};
  ASSERT_EQ(stat("/proc", &info), 0);
  FileSystemTraits traits;
  // A failed probe must leave nothing behind for the device, so ProbedTraits still has no answer
  // afterwards.
  EXPECT_FALSE(TraitsOfFileSystem("/proc", info.st_dev, traits));
  EXPECT_FALSE(ProbedTraits(info.st_dev, traits));
}

}  // namespace
}  // namespace quenda::platform::posix
