// The processor time a control group grants the process (a container's
// --cpus, a systemd unit's CPUQuota): worth as many processors as it
// lets run at once, whatever the machine has.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quenda::platform::posix {

// The processors that `quota` microseconds of processor time per `period`
// keep busy, rounded up; 0 when either is no positive number (no limit).
size_t ProcessorsOfQuota(long long quota, long long period);

// Reads the text of a file; empty when it cannot be read.
using ReadText = std::function<std::string(const std::string& path)>;

// The processors the quotas of the process's control groups grant, the
// tightest over its groups and every group above them, in the cgroup v2
// hierarchy (cpu.max) and the v1 cpu controller (cpu.cfs_quota_us and
// cpu.cfs_period_us); 0 when none sets a limit. proc_cgroup and
// mountinfo are the texts of /proc/self/cgroup and /proc/self/mountinfo;
// read answers the groups' files.
size_t CpuQuotaProcessors(const std::string& proc_cgroup, const std::string& mountinfo, const ReadText& read);

// The same for this process, from the system's own files.
size_t CpuQuotaProcessors();

}  // namespace quenda::platform::posix
