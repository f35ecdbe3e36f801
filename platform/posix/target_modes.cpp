// Modes on targets that may not hold them (see target_modes.h). Whether a
// file system holds modes is decided once per file system: by what its probe
// found (target_probe.h: a mode given and read back), otherwise by its type
// where that tells, otherwise by a change of a file's mode to the mode it
// already has. Refusing even that, the file system holds no modes; taking
// it, the file system holds modes and a refusal is about the mode asked for.
#include "platform/posix/target_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/posix/file_system_types.h"
#include "platform/posix/target_probe.h"

namespace quenda::platform::posix {

namespace {

// Whether a refusal can mean that the file system keeps no modes.
bool RefusalOfModes(int error_number) {
  return error_number == EPERM || error_number == ENOSYS || error_number == EOPNOTSUPP || error_number == ENOTSUP ||
         error_number == EACCES;
}

// The answers found so far, by device.
std::mutex answers_mutex;
std::map<dev_t, bool> holds_modes_by_device;

// Whether the file system of fd holds modes; info is fd's status, and
// change gives the file a mode (0, or -1 with errno).
template <typename Change>
bool HoldsModes(int fd, const struct stat& info, Change change) {
  {
    const std::lock_guard<std::mutex> lock(answers_mutex);
    const auto known = holds_modes_by_device.find(info.st_dev);
    if (known != holds_modes_by_device.end()) return known->second;
  }
  struct statfs system {};
  bool holds = true;
  FileSystemTraits traits;
  if (ProbedTraits(info.st_dev, traits)) {
    holds = traits.holds_modes;
  } else if (fstatfs(fd, &system) == 0 && IsFatOrShare(static_cast<unsigned long>(system.f_type))) {
    holds = false;
  } else {
    holds = change(info.st_mode & 07777) == 0 || !RefusalOfModes(errno);
  }
  const std::lock_guard<std::mutex> lock(answers_mutex);
  holds_modes_by_device[info.st_dev] = holds;
  return holds;
}

mode_t ReadUmask(bool& known) {
  // Linux tells it in the process status; 022, the usual one, otherwise.
  mode_t mask = 022;
  known = false;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int value = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        known = true;
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}

}  // namespace

bool KnownToHoldNoModes(dev_t device) {
  {
    const std::lock_guard<std::mutex> lock(answers_mutex);
    const auto known = holds_modes_by_device.find(device);
    if (known != holds_modes_by_device.end()) return !known->second;
  }
  FileSystemTraits traits;
  return ProbedTraits(device, traits) && !traits.holds_modes;
}

mode_t ProcessUmask(bool* known) {
  static bool told = false;
  static const mode_t mask = ReadUmask(told);
  if (known != nullptr) *known = told;
  return mask;
}

namespace {

// SetModeAsTargetCan with the looks at fd and the changes made by change.
template <typename Change>
bool SetModeAs(int fd, mode_t wanted, Change change) {
  if (change(wanted) == 0) return true;
  const int refusal = errno;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  const mode_t plain = wanted & 0777 & ~ProcessUmask();
  if (!RefusalOfModes(refusal) || HoldsModes(fd, info, change)) {
    // This mode was refused: the copy is still no more closed than a plain
    // new file, as cp without -p leaves it, and no more open than wanted.
    if ((info.st_mode & 07777) != plain) change(plain);
    return false;
  }
  // No modes here. Read-only is the one state such targets keep (FAT's
  // read-only flag): taking away the write bits alone asks nothing else.
  if ((wanted & S_IWUSR) == 0 && (info.st_mode & 0222) != 0) change(info.st_mode & 07777 & ~mode_t{0222});
  return true;
}

}  // namespace

bool SetModeAsTargetCan(int fd, mode_t wanted) {
  return SetModeAs(fd, wanted, [fd](mode_t mode) { return fchmod(fd, mode); });
}

bool SetModeAsTargetCan(int fd, mode_t wanted, const char* path) {
  return SetModeAs(fd, wanted, [path](mode_t mode) { return chmod(path, mode); });
}

}  // namespace quenda::platform::posix
