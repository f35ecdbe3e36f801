// Placing and removing whole files on POSIX systems.
#include "platform/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/attributes.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_modes.h"
#include "platform/posix/target_probe.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

namespace {

// Both names of a renaming, each in its held folder.
struct Renaming {
  Renaming(TextView source, TextView target) : from(ToSystemPath(source)), to(ToSystemPath(target)) {}
  uint32_t Error() const {
    if (!from.reached()) return MapErrno(from.error());
    if (!to.reached()) return MapErrno(to.error());
    return kErrSuccess;
  }
  posix::Place from;
  posix::Place to;
};

}  // namespace

uint32_t ReplaceWith(TextView source, TextView target) {
  const Renaming names(source, target);
  if (const uint32_t error = names.Error(); error != kErrSuccess) return error;
  return renameat(names.from.folder(), names.from.name(), names.to.folder(), names.to.name()) == 0 ? kErrSuccess
                                                                                                  : MapErrno(errno);
}

uint32_t PlaceNew(TextView source, TextView target) {
  const Renaming names(source, target);
  if (const uint32_t error = names.Error(); error != kErrSuccess) return error;
  const int from_folder = names.from.folder();
  const int to_folder = names.to.folder();
  const char* from = names.from.name();
  const char* to = names.to.name();
  // What the target's file system cannot do, its probe has learnt once
  // (the held folder tells its device without a call): it is not tried
  // and refused for every file.
  posix::FileSystemTraits traits;
  const bool known = names.to.held() && posix::ProbedTraits(names.to.held()->device, traits);
  if (!known || traits.renames_without_replacing) {
    if (renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return kErrSuccess;
    // File systems without that rename (some network and FUSE ones)
    // refuse the flag; a hard link is just as exclusive where they have
    // links.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno);
  }
  if (!known || traits.makes_links) {
    if (linkat(from_folder, from, to_folder, to, 0) == 0) {
      unlinkat(from_folder, from, 0);
      return kErrSuccess;
    }
    if (errno == EEXIST) return kErrAlreadyExists;
  }
  // Neither: a look first, then the plain rename.
  struct stat info {};
  if (fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return kErrAlreadyExists;
  return renameat(from_folder, from, to_folder, to) == 0 ? kErrSuccess : MapErrno(errno);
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

FileTime FileTimeOf(const ExactTime& time) { return FileTime{time.seconds, time.nanoseconds}; }

uint32_t AsNameRefusal(TextView target, uint32_t error) {
  if (error != kErrFileNotFound && error != kErrAccessDenied && error != kErrInvalidParameter) return error;
  const posix::Place place(ToSystemPath(target));
  if (!place.reached()) return error;
  // The characters Windows' file systems hold in no name, and a name that
  // ends in a dot or a blank.
  const std::string_view name = place.name();
  bool refused = !name.empty() && (name.back() == '.' || name.back() == ' ');
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos) {
      refused = true;
    }
  }
  if (!refused) return error;
  struct stat info {};
  posix::FileSystemTraits traits;
  if (fstat(place.folder(), &info) != 0 || !posix::ProbedTraits(info.st_dev, traits) || traits.holds_modes) return error;
  return kErrInvalidName;
}

namespace {

// The time part of HoldLastWriteTime and HoldWhatWasSet on the entry held
// by fd (O_PATH); info is its status, looked at already.
bool HoldTime(int fd, struct stat& info, const ExactTime& wanted, int64_t step) {
  if (Within(info, wanted, step)) return true;
  // The root folder of a FAT volume holds no time at all; fusefat even
  // ends at a second try to set one there.
  constexpr int64_t kFatStep = 2000000000;
  if (S_ISDIR(info.st_mode) && step == kFatStep) {
    struct stat above {};
    if (fstatat(fd, "..", &above, 0) == 0 && (above.st_dev != info.st_dev || above.st_ino == info.st_ino)) {
      return true;
    }
  }
  // The last access is given as it is, not left out: some file systems
  // (fusefat) ignore a change that does not name both times.
  struct timespec times[2] = {};
  times[0] = info.st_atim;
  times[1].tv_sec = static_cast<time_t>(wanted.seconds);
  times[1].tv_nsec = wanted.nanoseconds;
  char self[40];
  posix::SelfPath(fd, self, sizeof self);
  return utimensat(AT_FDCWD, self, times, 0) == 0 && fstat(fd, &info) == 0 && Within(info, wanted, step);
}

}  // namespace

bool HoldLastWriteTime(TextView path, const ExactTime& wanted, int64_t step) {
  // A folder of the run through its held handle (the handle's own path
  // leads to nothing else).
  const int fd = posix::AtHeldFolder(ToSystemPath(path), [](const char* self) {
    return open(self, O_PATH | O_CLOEXEC);
  });
  if (fd < 0) return false;
  struct stat info {};
  const bool held = fstat(fd, &info) == 0 && HoldTime(fd, info, wanted, step);
  close(fd);
  return held;
}

void HoldWhatWasSet(TextView path, const ExactTime& time, int64_t step, uint32_t attributes, bool& time_held,
                    bool& attributes_held) {
  // The placed file itself, looked at once: a link put at its name
  // meanwhile is not it, and nothing is set where one leads.
  const std::string system_path = ToSystemPath(path);
  struct stat info {};
  if (posix::AtPlace(system_path, [&info](int folder, const char* name) {
        return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW);
      }) != 0 ||
      S_ISLNK(info.st_mode)) {
    time_held = attributes_held = false;
    return;
  }
  // The mode as the copy was given it; a file system known to hold none
  // took what it could then.
  const mode_t wanted = attributes == kInvalidAttributes ? 0 : posix::ModeForAttributes(info.st_mode, attributes);
  const bool mode_to_set = attributes != kInvalidAttributes && (info.st_mode & 07777) != wanted &&
                           !posix::KnownToHoldNoModes(info.st_dev);
  time_held = Within(info, time, step);
  if (time_held && !mode_to_set) return;
  // Something to give again: through the file's own handle, where it is
  // still the file looked at.
  const int fd = posix::AtPlace(system_path, [](int folder, const char* name) {
    return openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  });
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    if (fd >= 0) close(fd);
    time_held = false;
    if (mode_to_set) attributes_held = false;
    return;
  }
  if (!time_held) time_held = HoldTime(fd, opened, time, step);
  if (mode_to_set) {
    char self[40];
    posix::SelfPath(fd, self, sizeof self);
    const int open_fd = open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    attributes_held = open_fd >= 0 && posix::SetModeAsTargetCan(open_fd, wanted);
    if (open_fd >= 0) close(open_fd);
  }
  close(fd);
}

uint32_t RemoveFile(TextView path) {
  return posix::AtPlace(ToSystemPath(path), [](int folder, const char* name) { return unlinkat(folder, name, 0); }) == 0
             ? kErrSuccess
             : MapErrno(errno);
}

}  // namespace quenda::platform
