#include "platform/posix/cpu_quota.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/posix/mount_table.h"

namespace quenda::platform::posix {

namespace {

long long Number(std::string_view text) {
  const std::string digits(text);
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  return end != digits.c_str() ? value : -1;
}

// The mount of the cgroup2 hierarchy (v2) or of the v1 hierarchy with the
// cpu controller; nullptr when there is none.
const Mount* GroupMount(const std::vector<Mount>& mounts, bool v2) {
  for (const Mount& mount : mounts) {
    if (v2 ? mount.type == "cgroup2" : mount.type == "cgroup" && ListHolds(mount.super_options, "cpu")) {
      return &mount;
    }
  }
  return nullptr;
}

size_t Tighter(size_t a, size_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The tightest quota of the group at `group` under the mount and of every
// group above it up to the mount point.
size_t QuotaUpFrom(const Mount& mount, std::string group, bool v2, const ReadText& read) {
  // The mount shows the hierarchy from its root on (a container's own
  // group): the group's path below it.
  if (mount.root != "/" && group.compare(0, mount.root.size(), mount.root) == 0) group.erase(0, mount.root.size());
  size_t processors = 0;
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    const std::string folder = mount.mount_point + group;
    if (v2) {
      // "max 100000" or "200000 100000"
      const std::string text = read(folder + "/cpu.max");
      const size_t blank = text.find(' ');
      if (blank != std::string::npos && text.compare(0, blank, "max") != 0) {
        processors = Tighter(processors, ProcessorsOfQuota(Number(text.substr(0, blank)), Number(text.substr(blank + 1))));
      }
    } else {
      processors = Tighter(processors, ProcessorsOfQuota(Number(read(folder + "/cpu.cfs_quota_us")),
                                                         Number(read(folder + "/cpu.cfs_period_us"))));
    }
    if (group.empty()) return processors;
    group.erase(group.rfind('/') == std::string::npos ? 0 : group.rfind('/'));
  }
}

}  // namespace

size_t ProcessorsOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<size_t>((quota + period - 1) / period);
}

size_t CpuQuotaProcessors(const std::string& proc_cgroup, const std::string& mountinfo, const ReadText& read) {
  const std::vector<Mount> mounts = ParseMounts(mountinfo);
  size_t processors = 0;
  std::string_view lines = proc_cgroup;
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    // hierarchy-id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !ListHolds(controllers, "cpu")) continue;
    if (const Mount* mount = GroupMount(mounts, v2)) {
      processors = Tighter(processors, QuotaUpFrom(*mount, std::string(line.substr(second + 1)), v2, read));
    }
  }
  return processors;
}

size_t CpuQuotaProcessors() {
  return CpuQuotaProcessors(ReadSmallFile("/proc/self/cgroup"), ReadSmallFile("/proc/self/mountinfo"), ReadSmallFile);
}

}  // namespace quenda::platform::posix
