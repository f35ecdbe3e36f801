#include "platform/posix/cpu_quota.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace quenda::platform::posix {

namespace {

std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, delimiter)) parts.push_back(part);
  return parts;
}

bool HasToken(const std::string& list, const std::string& token) {
  for (const std::string& item : Split(list, ',')) {
    if (item == token) return true;
  }
  return false;
}

long long Number(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end != text.c_str() ? value : -1;
}

// One cgroup file system: where it is mounted and which part of the
// hierarchy it shows there.
struct Hierarchy {
  std::string mount_point;
  std::string root;
};

// The mount of the cgroup2 hierarchy (v2) or of the v1 hierarchy with the
// cpu controller; false when there is none.
bool FindMount(const std::string& mountinfo, bool v2, Hierarchy& found) {
  for (const std::string& line : Split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                         std::istream_iterator<std::string>()};
    size_t dash = 0;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (dash < 5 || dash + 1 >= words.size()) continue;
    const std::string& type = words[dash + 1];
    const bool match = v2 ? type == "cgroup2"
                          : type == "cgroup" && dash + 3 < words.size() && HasToken(words[dash + 3], "cpu");
    if (!match) continue;
    found = Hierarchy{words[4], words[3]};
    return true;
  }
  return false;
}

// The folder of group path `group` under the mount, and the folders above
// it up to the mount point, from the group up.
std::vector<std::string> GroupFolders(const Hierarchy& hierarchy, std::string group) {
  // The mount shows the hierarchy from its root on (a container's own
  // group): the group's path below it.
  if (hierarchy.root != "/" && group.compare(0, hierarchy.root.size(), hierarchy.root) == 0) {
    group.erase(0, hierarchy.root.size());
  }
  std::vector<std::string> folders;
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    folders.push_back(hierarchy.mount_point + group);
    if (group.empty()) return folders;
    group.erase(group.rfind('/') == std::string::npos ? 0 : group.rfind('/'));
  }
}

size_t Tighter(size_t a, size_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

size_t ProcessorsOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<size_t>((quota + period - 1) / period);
}

size_t CpuQuotaProcessors(const std::string& proc_cgroup, const std::string& mountinfo, const ReadText& read) {
  size_t processors = 0;
  for (const std::string& line : Split(proc_cgroup, '\n')) {
    // hierarchy-id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
    if (!v2 && !HasToken(controllers, "cpu")) continue;
    Hierarchy hierarchy;
    if (!FindMount(mountinfo, v2, hierarchy)) continue;
    for (const std::string& folder : GroupFolders(hierarchy, group)) {
      if (v2) {
        // "max 100000" or "200000 100000"
        const std::vector<std::string> values = Split(read(folder + "/cpu.max"), ' ');
        if (values.size() == 2 && values[0] != "max") {
          processors = Tighter(processors, ProcessorsOfQuota(Number(values[0]), Number(values[1])));
        }
      } else {
        processors = Tighter(processors, ProcessorsOfQuota(Number(read(folder + "/cpu.cfs_quota_us")),
                                                           Number(read(folder + "/cpu.cfs_period_us"))));
      }
    }
  }
  return processors;
}

size_t CpuQuotaProcessors() {
  const ReadText read = [](const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  return CpuQuotaProcessors(read("/proc/self/cgroup"), read("/proc/self/mountinfo"), read);
}

}  // namespace quenda::platform::posix
