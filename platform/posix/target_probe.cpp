// The probe of a target file system (target_probe.h). Every look is made on
// one temporary file of the program's own name form, so that a run killed
// in the middle leaves only what the next run into that folder removes; the
// folder gets its own times back afterwards, as if nothing had been made.
#include "platform/posix/target_probe.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/temp_name.h"
#include "platform/temp_claims.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform::posix {

namespace {

constexpr int64_t kSecond = 1000000000;

// The steps a file system may keep, finest first: the Linux file systems,
// NTFS and the Windows shares, a microsecond (utimes), a millisecond,
// exFAT, whole seconds (many FUSE drivers, sshfs), FAT.
constexpr int64_t kSteps[] = {1, 100, 1000, 1000000, 10000000, kSecond, 2 * kSecond};

// The time the step is asked with: an odd second (2001-09-09) with every
// digit of its fraction set.
constexpr int64_t kProbeSeconds = 1000000001;
constexpr int64_t kProbeNanoseconds = 123456789;

// The ends of the search for the range of dates, about 35,000 years either
// side of 1970: a file system that holds these holds every date met.
constexpr int64_t kFarest = int64_t{1} << 40;

std::mutex probe_mutex;
std::map<dev_t, FileSystemTraits> probed;

int64_t FloorTo(int64_t value, int64_t step) {
  const int64_t rest = value % step;
  return rest < 0 ? value - rest - step : value - rest;
}

// One probe file, given times and looked at.
class ProbeFile {
 public:
  ProbeFile(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), fd_(fd) {}
  ~ProbeFile() {
    close(fd_);
    unlinkat(folder_, name_.c_str(), 0);
  }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  void Renamed(std::string name) { name_ = std::move(name); }

  // Gives the file the last-write time (and the same last access: some
  // file systems ignore a change that leaves one of them out) and reads
  // it back; false where either call failed.
  bool SetAndRead(int64_t seconds, int64_t nanoseconds, struct stat& info) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nanoseconds);
    return futimens(fd_, times) == 0 && fstat(fd_, &info) == 0;
  }

  // Whether the time is held to step.
  bool Holds(int64_t seconds, int64_t step) {
    struct stat info {};
    if (!SetAndRead(seconds, 0, info)) return false;
    const int64_t apart = static_cast<int64_t>(info.st_mtim.tv_sec) - seconds;
    if (apart > 2 || apart < -2) return false;
    int64_t nanoseconds = apart * kSecond + static_cast<int64_t>(info.st_mtim.tv_nsec);
    if (nanoseconds < 0) nanoseconds = -nanoseconds;
    return nanoseconds == 0 || nanoseconds < step;
  }

 private:
  int folder_;
  std::string name_;
  int fd_;
};

// The earliest (toward -kFarest) or latest (toward +kFarest) time held,
// from a time known to be held.
int64_t EndOfRange(ProbeFile& file, int64_t held, int64_t step, bool earliest) {
  const int64_t far = earliest ? -kFarest : kFarest;
  if (file.Holds(far, step)) {
    return earliest ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  int64_t in = held;
  int64_t out = far;
  while ((in > out ? in - out : out - in) > 1) {
    const int64_t middle = in + (out - in) / 2;
    if (file.Holds(middle, step)) {
      in = middle;
    } else {
      out = middle;
    }
  }
  return in;
}

// Whether a refusal says the file system cannot do what was asked (rather
// than that something else stood in the way).
bool CannotDo(int error_number) {
  return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS ||
         error_number == EINVAL || error_number == EIO || error_number == EMLINK || error_number == EACCES ||
         error_number == EXDEV;
}

// A new temporary name in the folder at folder_path, marked as a running
// copy's own, so that no other run's cleanup removes what stands there.
std::string MarkedName(const char* folder_path, TempNameMark& mark) {
  const Text name = NextTempFileName();
  mark.Set(FromSystemPath(folder_path) + Text(1, kDelimiter) + name);
  return ToSystemPath(name);
}

void Probe(const char* folder_path, int folder, ProbeFile& file, FileSystemTraits& traits) {
  struct stat info {};
  // The time and its step.
  traits.holds_times = false;
  if (file.SetAndRead(kProbeSeconds, kProbeNanoseconds, info)) {
    const int64_t step = StepShown(kProbeSeconds, kProbeNanoseconds, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    if (step > 0) {
      traits.holds_times = true;
      traits.step = step;
      traits.earliest = EndOfRange(file, kProbeSeconds, step, true);
      traits.latest = EndOfRange(file, kProbeSeconds, step, false);
    }
  }
  // Modes: another one than the file was made with, read back. Refused,
  // the mode it has already tells whether modes are held and this one
  // refused, or none held at all.
  if (fchmod(file.fd(), 0640) == 0) {
    traits.holds_modes = fstat(file.fd(), &info) == 0 && (info.st_mode & 0777) == 0640;
  } else {
    traits.holds_modes = fstat(file.fd(), &info) == 0 && fchmod(file.fd(), info.st_mode & 07777) == 0;
  }
  // Owners, as root: another owner, read back.
  if (geteuid() == 0) {
    constexpr uid_t kOther = 1;
    traits.holds_owners =
        fchown(file.fd(), kOther, kOther) == 0 && fstat(file.fd(), &info) == 0 && info.st_uid == kOther;
  }
  // A second name, and a rename that must not replace onto a free name.
  // (Each name of the program's temporary form and marked, so that a run
  // killed meanwhile leaves nothing the next one does not remove, and no
  // other run removes it meanwhile.)
  TempNameMark second_mark;
  const std::string second = MarkedName(folder_path, second_mark);
  if (linkat(folder, file.name().c_str(), folder, second.c_str(), 0) == 0) {
    unlinkat(folder, second.c_str(), 0);
  } else {
    traits.makes_links = !CannotDo(errno);
  }
  if (renameat2(folder, file.name().c_str(), folder, second.c_str(), RENAME_NOREPLACE) == 0) {
    file.Renamed(second);
  } else {
    traits.renames_without_replacing = !CannotDo(errno);
  }
  // A named pipe.
  TempNameMark pipe_mark;
  const std::string pipe = MarkedName(folder_path, pipe_mark);
  // (FUSE FAT drivers make a plain file and answer EIO: what stands at
  // the name goes all the same.)
  traits.makes_special_files = mknodat(folder, pipe.c_str(), S_IFIFO | 0600, 0) == 0;
  struct stat made {};
  if (fstatat(folder, pipe.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) unlinkat(folder, pipe.c_str(), 0);
}

// The ends of the dates FAT and exFAT hold (1980 to 2107, in local time),
// a day inside either end, and NTFS's (1601 to 30828).
constexpr int64_t kDay = 86400;
constexpr int64_t kFatEarliest = 315532800 + kDay;
constexpr int64_t kFatLatest = 4354819199 - kDay;
constexpr int64_t kNtfsEarliest = -11644473600;
constexpr int64_t kNtfsLatest = 910692730085;

// A FUSE driver over a block device (fuseblk: exfat-fuse, ntfs-3g) may hold
// in memory what it cannot write to the disk (exfat-fuse shows a 1975 time
// until the volume is mounted again, and the disk holds 1980): the format
// written at the start of the device, where it can be read (as root), bounds
// what the probe found.
void BoundByFormat(dev_t device, FileSystemTraits& traits) {
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  int fd = open(("/dev/block/" + number).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Without /dev/block (a container): the device's name as the kernel
    // tells it.
    const std::string events = ReadSmallFile("/sys/dev/block/" + number + "/uevent");
    const size_t at = events.find("DEVNAME=");
    if (at == std::string::npos) return;
    const size_t end = events.find('\n', at);
    const std::string name = events.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    if (name.empty() || name.find("..") != std::string::npos) return;
    fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
  }
  // Only that very device.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device) {
    close(fd);
    return;
  }
  char start[512] = {};
  const ssize_t got = pread(fd, start, sizeof start, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof start)) return;
  const std::string_view block(start, sizeof start);
  int64_t step = 0;
  int64_t earliest = 0;
  int64_t latest = 0;
  if (block.substr(3, 8) == "EXFAT   ") {
    step = 10000000;
    earliest = kFatEarliest;
    latest = kFatLatest;
  } else if (block.substr(3, 8) == "NTFS    ") {
    step = 100;
    earliest = kNtfsEarliest;
    latest = kNtfsLatest;
  } else if (block.substr(54, 5) == "FAT12" || block.substr(54, 5) == "FAT16" || block.substr(82, 5) == "FAT32") {
    step = 2 * kSecond;
    earliest = kFatEarliest;
    latest = kFatLatest;
  } else {
    return;
  }
  if (traits.step < step) traits.step = step;
  if (traits.earliest < earliest) traits.earliest = earliest;
  if (traits.latest > latest) traits.latest = latest;
}

}  // namespace

int64_t StepShown(int64_t set_seconds, int64_t set_nanoseconds, int64_t read_seconds, int64_t read_nanoseconds) {
  const int64_t set = set_seconds * kSecond + set_nanoseconds;
  const int64_t read = read_seconds * kSecond + read_nanoseconds;
  // Cut down to the step, the finest that explains it ...
  for (const int64_t step : kSteps) {
    if (read == FloorTo(set, step)) return step;
  }
  // ... or rounded up (FAT under some drivers), the coarsest first: a time
  // rounded up to two seconds is also one second up.
  for (auto step = std::rbegin(kSteps); step != std::rend(kSteps); ++step) {
    const int64_t down = FloorTo(set, *step);
    if (set != down && read == down + *step) return *step;
  }
  return 0;
}

bool ProbedTraits(dev_t device, FileSystemTraits& traits) {
  const std::lock_guard<std::mutex> lock(probe_mutex);
  const auto known = probed.find(device);
  if (known == probed.end()) return false;
  traits = known->second;
  return true;
}

bool TraitsOfFileSystem(const char* folder_path, dev_t device, FileSystemTraits& traits) {
  // One probe at a time: a thread that asks meanwhile for the same file
  // system waits for its answer.
  const std::lock_guard<std::mutex> lock(probe_mutex);
  const auto known = probed.find(device);
  if (known != probed.end()) {
    traits = known->second;
    return true;
  }
  const int folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  struct stat before {};
  if (fstat(folder, &before) != 0 || before.st_dev != device) {
    close(folder);
    return false;
  }
  FileSystemTraits found;
  bool made = false;
  for (int attempt = 0; attempt < 4 && !made; ++attempt) {
    TempNameMark mark;
    const std::string name = MarkedName(folder_path, mark);
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    made = true;
    ProbeFile file(folder, name, fd);
    Probe(folder_path, folder, file, found);
  }
  if (made) {
    // The folder as it was: its times are its own.
    struct stat after {};
    if (fstat(folder, &after) == 0 && (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                       after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      futimens(folder, times);
    }
    struct statfs system {};
    if (found.holds_times && fstatfs(folder, &system) == 0 && static_cast<unsigned long>(system.f_type) == fs_type::kFuse) {
      BoundByFormat(device, found);
    }
    probed[device] = found;
    traits = found;
  }
  close(folder);
  return made;
}

void ForgetProbedTraitsForTesting() {
  const std::lock_guard<std::mutex> lock(probe_mutex);
  probed.clear();
}

}  // namespace quenda::platform::posix
