// On Linux the kernel tells of every block device whether it is rotational
// (/sys/dev/block/MAJOR:MINOR/queue/rotational, for a partition in the
// queue of its disk); a file system without a block device (tmpfs, a share,
// FUSE) has device number major 0 and seeks not at all.
#include "platform/disk_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

namespace {

// The first character of a small file of /sys; 0 when it cannot be read.
char FirstCharacter(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  const int c = std::fgetc(file);
  std::fclose(file);
  return c == EOF ? 0 : static_cast<char>(c);
}

}  // namespace

bool SeeksBetweenFiles(TextView path) {
  posix::Place place(posix::ToSystemPath(path));
  struct stat info{};
  if (!place.reached() || stat(place.Path(), &info) != 0) return true;
  if (major(info.st_dev) == 0) return false;
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  char rotational = FirstCharacter(device + "/queue/rotational");
  if (rotational == 0) rotational = FirstCharacter(device + "/../queue/rotational");
  return rotational != '0';
}

}  // namespace quenda::platform
