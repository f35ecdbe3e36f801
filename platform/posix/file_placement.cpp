// Placing and removing whole files on POSIX systems.
#include "platform/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/errors.h"
#include "platform/attributes.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/target_modes.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

uint32_t ReplaceWith(TextView source, TextView target) {
  return rename(ToSystemPath(source).c_str(), ToSystemPath(target).c_str()) == 0 ? kErrSuccess
                                                                                : MapErrno(errno);
}

uint32_t PlaceNew(TextView source, TextView target) {
  const std::string from = ToSystemPath(source);
  const std::string to = ToSystemPath(target);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kErrSuccess;
  // File systems without that rename (some network and FUSE ones) refuse
  // the flag; a hard link is just as exclusive where they have links.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno);
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return kErrSuccess;
  }
  if (errno == EEXIST) return kErrAlreadyExists;
  // Neither: a look first, then the plain rename.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return kErrAlreadyExists;
  return rename(from.c_str(), to.c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

namespace {

// Whether the file's last-write time is wanted to within step.
bool Within(const struct stat& info, const ExactTime& wanted, int64_t step) {
  const int64_t seconds = static_cast<int64_t>(info.st_mtim.tv_sec) - wanted.seconds;
  // Times far apart are told apart by their seconds alone.
  if (seconds > 100 || seconds < -100) return false;
  int64_t apart = seconds * 1000000000 + (static_cast<int64_t>(info.st_mtim.tv_nsec) - wanted.nanoseconds);
  if (apart < 0) apart = -apart;
  return apart < step || apart == 0;
}

}  // namespace

ExactTime ExactTimeOf(const FileTime& time) { return ExactTime{time.ticks, time.nanoseconds}; }

namespace {

// The time part of HoldLastWriteTime and HoldWhatWasSet; info is the
// path's status, looked at already.
bool HoldTime(const std::string& system_path, struct stat& info, const ExactTime& wanted, int64_t step) {
  if (Within(info, wanted, step)) return true;
  // The root folder of a FAT volume holds no time at all; fusefat even
  // ends at a second try to set one there.
  constexpr int64_t kFatStep = 2000000000;
  if (S_ISDIR(info.st_mode) && step == kFatStep) {
    struct stat above {};
    if (stat((system_path + "/..").c_str(), &above) == 0 &&
        (above.st_dev != info.st_dev || above.st_ino == info.st_ino)) {
      return true;
    }
  }
  // The last access is given as it is, not left out: some file systems
  // (fusefat) ignore a change that does not name both times.
  struct timespec times[2] = {};
  times[0] = info.st_atim;
  times[1].tv_sec = static_cast<time_t>(wanted.seconds);
  times[1].tv_nsec = wanted.nanoseconds;
  return utimensat(AT_FDCWD, system_path.c_str(), times, 0) == 0 && stat(system_path.c_str(), &info) == 0 &&
         Within(info, wanted, step);
}

}  // namespace

bool HoldLastWriteTime(TextView path, const ExactTime& wanted, int64_t step) {
  const std::string system_path = ToSystemPath(path);
  struct stat info {};
  return stat(system_path.c_str(), &info) == 0 && HoldTime(system_path, info, wanted, step);
}

void HoldWhatWasSet(TextView path, const ExactTime& time, int64_t step, uint32_t attributes, bool& time_held,
                    bool& attributes_held) {
  const std::string system_path = ToSystemPath(path);
  struct stat info {};
  if (stat(system_path.c_str(), &info) != 0) {
    time_held = attributes_held = false;
    return;
  }
  time_held = HoldTime(system_path, info, time, step);
  if (attributes == kInvalidAttributes) return;
  // The mode as the copy was given it; a file system known to hold none
  // took what it could then.
  const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
  if ((info.st_mode & 07777) == wanted || posix::KnownToHoldNoModes(info.st_dev)) return;
  const int fd = open(system_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  attributes_held = fd >= 0 && posix::SetModeAsTargetCan(fd, wanted);
  if (fd >= 0) close(fd);
}

uint32_t RemoveFile(TextView path) {
  return unlink(ToSystemPath(path).c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

}  // namespace quenda::platform
