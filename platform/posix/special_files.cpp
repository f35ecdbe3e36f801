// Links, pipes, sockets and devices on POSIX systems, copied as what they
// are (see special_files.h).
#include "platform/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

namespace {

SpecialEntry::Kind KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return SpecialEntry::Kind::kLink;
  if (S_ISFIFO(mode)) return SpecialEntry::Kind::kPipe;
  if (S_ISSOCK(mode)) return SpecialEntry::Kind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return SpecialEntry::Kind::kDevice;
  return SpecialEntry::Kind::kNone;
}

// The text of the link at path; false with errno when it cannot be read.
bool ReadLinkText(const std::string& path, size_t size_hint, std::string& text) {
  std::vector<char> buffer(size_hint + 1 > 256 ? size_hint + 1 : 256);
  for (;;) {
    const ssize_t got = readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    // A text that fills the buffer may have been cut: asked again, larger.
    if (static_cast<size_t>(got) < buffer.size()) {
      text.assign(buffer.data(), static_cast<size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

uint32_t ReadSpecialEntry(TextView path, SpecialEntry& entry) {
  entry = SpecialEntry{};
  const std::string system_path = ToSystemPath(path);
  struct stat info {};
  if (lstat(system_path.c_str(), &info) != 0) return MapErrno(errno);
  entry.kind = KindOf(info.st_mode);
  if (entry.kind == SpecialEntry::Kind::kNone) return kErrSuccess;
  entry.source_path = system_path;
  entry.mode = static_cast<uint32_t>(info.st_mode);
  entry.owner = static_cast<uint32_t>(info.st_uid);
  entry.group = static_cast<uint32_t>(info.st_gid);
  entry.device = static_cast<uint64_t>(info.st_rdev);
  entry.size = static_cast<int64_t>(info.st_size);
  entry.last_write = FileTime{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int32_t>(info.st_mtim.tv_nsec)};
  if (entry.kind == SpecialEntry::Kind::kLink &&
      !ReadLinkText(system_path, static_cast<size_t>(info.st_size), entry.link_text)) {
    const uint32_t error = MapErrno(errno);
    entry = SpecialEntry{};
    return error;
  }
  return kErrSuccess;
}

uint32_t MakeSpecialEntry(TextView path, const SpecialEntry& entry) {
  const std::string system_path = ToSystemPath(path);
  const mode_t permissions = static_cast<mode_t>(entry.mode) & 0777;
  int result = -1;
  switch (entry.kind) {
    case SpecialEntry::Kind::kLink:
      result = symlink(entry.link_text.c_str(), system_path.c_str());
      break;
    case SpecialEntry::Kind::kPipe:
      result = mkfifo(system_path.c_str(), permissions);
      break;
    case SpecialEntry::Kind::kSocket:
      // A socket's node, as a listing shows it; nobody listens on it.
      result = mknod(system_path.c_str(), S_IFSOCK | permissions, 0);
      break;
    case SpecialEntry::Kind::kDevice:
      result = mknod(system_path.c_str(), (static_cast<mode_t>(entry.mode) & S_IFMT) | permissions,
                     static_cast<dev_t>(entry.device));
      break;
    case SpecialEntry::Kind::kNone:
      return kErrBadFileType;
  }
  return result == 0 ? kErrSuccess : MapErrno(errno);
}

bool CarrySpecialOwnerAndMode(TextView path, const SpecialEntry& entry) {
  const std::string system_path = ToSystemPath(path);
  mode_t mode = static_cast<mode_t>(entry.mode) & 07777;
  const bool owner = posix::GiveOwner(posix::NewEntry{-1, system_path.c_str()}, static_cast<uid_t>(entry.owner),
                                      static_cast<gid_t>(entry.group), &mode);
  // A link has no mode of its own on Linux: what it leads to decides.
  const bool mode_set = entry.kind == SpecialEntry::Kind::kLink || fchmodat(AT_FDCWD, system_path.c_str(), mode, 0) == 0;
  // Its extended attributes (as root: a security label, say) by the source's
  // path, the link taken as itself.
  const bool extras = posix::CopyExtendedAttributes(-1, entry.source_path.c_str(),
                                                    posix::NewEntry{-1, system_path.c_str()}) == kErrSuccess;
  return owner && mode_set && extras;
}

bool CarrySpecialTime(TextView path, const SpecialEntry& entry) {
  if (entry.last_write.nanoseconds < 0 || entry.last_write.nanoseconds >= 1000000000) return false;
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(entry.last_write.ticks);
  times[1].tv_nsec = entry.last_write.nanoseconds;
  return utimensat(AT_FDCWD, ToSystemPath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t MakeHardLink(TextView existing, TextView path) {
  return link(ToSystemPath(existing).c_str(), ToSystemPath(path).c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

}  // namespace quenda::platform
