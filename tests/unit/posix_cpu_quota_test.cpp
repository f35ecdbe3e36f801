// The processors a control group's quota grants, read from the texts of
// /proc/self/cgroup, /proc/self/mountinfo and the groups' own files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/posix/cpu_quota.h"

namespace quenda::platform::posix {
namespace {

// In mountinfo the fields before the lone "-" vary in number: this line carries the optional
// "shared:4", the v1 lines below carry none, so the file system type is found after the "-" and
// not by counting.
const char* const kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// The memory mount comes first, so the cpu mount has to be picked by its controllers and not by
// its place.
const char* const kV1Mounts =
    "25 23 0:22 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
    "26 23 0:23 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";

TEST(CpuQuotaTest, QuotaPerPeriodIsProcessorsRoundedUp) {
  EXPECT_EQ(ProcessorsOfQuota(200000, 100000), 2u);
  EXPECT_EQ(ProcessorsOfQuota(150000, 100000), 2u);
  // Half a processor still counts as one: rounded down it would be 0, the value that stands for no
  // limit.
  EXPECT_EQ(ProcessorsOfQuota(50000, 100000), 1u);
  EXPECT_EQ(ProcessorsOfQuota(-1, 100000), 0u) << "v1's -1: no limit";
  // A period of 0 cannot be divided by and counts as no limit.
  EXPECT_EQ(ProcessorsOfQuota(100000, 0), 0u);
}

// Each row is a small made-up system: two proc texts and the group files that exist in it. With
// 600000 in the group and 250000 above it, per 100000, the results are 6 and 2.5, so the smaller
// one, rounded up, gives 3.
TEST(CpuQuotaTest, TheTightestQuotaOfTheGroupsAndThoseAboveThemHolds) {
  const struct {
    const char* what;
    std::string cgroup;
    std::string mountinfo;
    // Keyed by full path, which must match exactly: a doubled slash or a wrong mount point finds
    // nothing and the quota is lost.
    std::map<std::string, std::string> files;
    // 0 means that no quota applies.
    size_t processors;
  } rows[] = {
      {"v2, no limit anywhere", "0::/user.slice/run.scope\n", kV2Mount,
       {{"/sys/fs/cgroup/user.slice/run.scope/cpu.max", "max 100000\n"}}, 0},
      {"v2, the group's own", "0::/user.slice/run.scope\n", kV2Mount,
       {{"/sys/fs/cgroup/user.slice/run.scope/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}}, 3},
      {"v2, a group above is tighter", "0::/user.slice/run.scope\n", kV2Mount,
       {{"/sys/fs/cgroup/user.slice/run.scope/cpu.max", "600000 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "250000 100000\n"}}, 3},
      {"v2, a container sees its own group as the root", "0::/\n",
       "40 30 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
      {"v1, the cpu controller beside cpuacct", "5:memory:/job\n4:cpu,cpuacct:/job\n", kV1Mounts,
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 4},
      {"v1 and v2 side by side: the tighter", "4:cpu,cpuacct:/job\n0::/job\n", std::string(kV1Mounts) + kV2Mount,
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "100000 100000\n"}}, 1},
      {"no cpu controller mounted", "4:cpu,cpuacct:/job\n", "25 23 0:22 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "100000\n"}}, 0},
      {"nothing readable", "", "", {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A path the row does not list reads as empty text, so groups without a limit file can be left
    // out of a row.
    const ReadText read = [&row](const std::string& path) {
      const auto it = row.files.find(path);
      return it == row.files.end() ? std::string() : it->second;
    };
    EXPECT_EQ(CpuQuotaProcessors(row.cgroup, row.mountinfo, read), row.processors);
  }
}

}  // namespace
}  // namespace quenda::platform::posix
