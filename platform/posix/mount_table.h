// The process's mounts as /proc/self/mountinfo lists them, and the text of a
// small system file: read once where a look needs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenda::platform::posix {

// One line of /proc/self/mountinfo:
// id parent major:minor root mount-point options [optional...] - type source super-options
struct Mount {
  std::string device;       // "major:minor"
  std::string root;         // the part of its file system the mount shows
  std::string mount_point;
  std::string type;         // "ext4", "cgroup2", "fuse.fusefat", ...
  std::string super_options;
};

// The mounts of a text in the form of /proc/self/mountinfo; a line not in
// that form is left out.
std::vector<Mount> ParseMounts(std::string_view mountinfo);

// The whole text of a file (a file of /proc or /sys); empty when it cannot
// be read.
std::string ReadSmallFile(const std::string& path);

// Whether the comma-separated list holds item.
bool ListHolds(std::string_view list, std::string_view item);

}  // namespace quenda::platform::posix
